import QtQuick
import Qirvo.Ui

// A ring that zooms its content a little while anything inside has focus.
// The layout box stays the content's: only the painted scale changes, and the
// ring is transparent out of focus rather than absent.
FocusScope {
    id: zoom

    property real radius: 8
    property real focusedScale: 1.03
    default property alias content: box.data
    readonly property bool focused: activeFocus

    objectName: "tvFocusScale"
    implicitWidth: box.childrenRect.width
    implicitHeight: box.childrenRect.height
    scale: focused ? focusedScale : 1.0
    TvFocus.node: true
    TvFocus.canFocus: false
    TvFocus.skip: true

    Behavior on scale { NumberAnimation { duration: 200; easing.type: Easing.Linear } }

    Item {
        id: box
        anchors.fill: parent
    }
    Rectangle {
        objectName: "tvFocusRing"
        anchors.fill: parent
        radius: zoom.radius
        color: "transparent"
        border.width: 3
        border.color: zoom.focused ? ColorScheme.color("primary") : "transparent"
        Behavior on border.color { ColorAnimation { duration: 200 } }
    }
}
