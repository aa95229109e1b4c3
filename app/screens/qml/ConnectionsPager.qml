import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// Previous and next page with the position between them ("2 / 3 · 101–200 / 250").
Item {
    id: pager

    property string text
    property bool hasPrevious
    property bool hasNext
    signal previous()
    signal next()

    implicitHeight: 44

    ToolButton {
        objectName: "pagerPrevious"
        anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
        enabled: pager.hasPrevious
        font.family: Icons.family
        font.pixelSize: 22
        text: "chevron_left"
        ToolTip.visible: hovered
        ToolTip.text: "Previous page"
        onClicked: pager.previous()
    }
    Label {
        objectName: "pagerText"
        anchors.centerIn: parent
        text: pager.text
        textFormat: Text.PlainText
        color: ColorScheme.color("onSurfaceVariant")
    }
    ToolButton {
        objectName: "pagerNext"
        anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
        enabled: pager.hasNext
        font.family: Icons.family
        font.pixelSize: 22
        text: "chevron_right"
        ToolTip.visible: hovered
        ToolTip.text: "Next page"
        onClicked: pager.next()
    }
}
