import QtQuick
import Qirvo.Ui

// A list with a floating button: the content fills the area (the empty-list
// message while there is nothing to list), the button sits 16 in from the
// bottom-right corner; the whole clips to its bounds.
Item {
    id: layout

    property Component content
    property Component action
    property bool empty: false
    property string emptyText

    objectName: "floatingActionLayout"
    clip: true

    Loader {
        objectName: "floatingActionContent"
        anchors.fill: parent
        active: !layout.empty
        sourceComponent: layout.content
    }
    EmptyPlaceholder {
        anchors.fill: parent
        visible: layout.empty
        text: layout.emptyText
    }
    Loader {
        objectName: "floatingActionSlot"
        anchors { right: parent.right; bottom: parent.bottom; margins: 16 }
        sourceComponent: layout.action
    }
}
