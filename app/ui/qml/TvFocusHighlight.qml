import QtQuick
import Qirvo.Ui

// A focus ring around its content: it never takes focus itself (its node is
// skipped) but shows the ring while anything inside has focus.
FocusScope {
    id: highlight

    property real radius: 12
    default property alias content: box.data
    readonly property bool focused: activeFocus

    objectName: "tvFocusHighlight"
    implicitWidth: box.childrenRect.width
    implicitHeight: box.childrenRect.height
    TvFocus.node: true
    TvFocus.canFocus: false
    TvFocus.skip: true

    TvFocusRing {
        anchors.fill: parent
        radius: highlight.radius
        focused: highlight.focused
    }
    Item {
        id: box
        anchors.fill: parent
    }
}
