import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// The app's scrollbar for a flickable or list (`ScrollBar.vertical:
// AppScrollbar { ... }`): 6 thick with round ends, draggable; the caller says
// whether the thumb and the track show all the time or only while scrolling.
ScrollBar {
    id: bar

    property bool thumbAlwaysShown: false
    property bool trackAlwaysShown: false

    objectName: "appScrollbar"
    interactive: true
    padding: 0
    minimumSize: 0.05
    policy: thumbAlwaysShown ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded

    contentItem: Rectangle {
        objectName: "appScrollbarThumb"
        implicitWidth: 6
        implicitHeight: 6
        radius: 6
        color: ColorScheme.color("onSurfaceVariant")
        opacity: bar.policy === ScrollBar.AlwaysOn || bar.active ? (bar.pressed ? 0.8 : 0.5) : 0
        Behavior on opacity { NumberAnimation { duration: 150 } }
    }
    background: Rectangle {
        objectName: "appScrollbarTrack"
        implicitWidth: 6
        implicitHeight: 6
        radius: 6
        color: ColorScheme.color("surfaceContainerHighest")
        visible: bar.trackAlwaysShown || bar.active
    }
}
