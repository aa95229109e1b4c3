import QtQuick

// Shows the hand cursor over its content and takes the pointer's hits there
// (what is below it gets none); it does nothing else.
Item {
    id: region

    default property alias content: holder.data

    objectName: "clickCursorRegion"
    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    Item {
        id: holder
        anchors.fill: parent
    }
    MouseArea {
        objectName: "clickCursorArea"
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
    }
}
