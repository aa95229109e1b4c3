import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// A section's title line: the title at the start in a muted label style, the
// actions at the end 4 apart and 8 before the end; the line inset 16 at the
// start, 24 at the top, 8 at the end and 8 at the bottom.
Item {
    id: header

    property string title
    default property list<Item> actions

    objectName: "sectionHeader"
    implicitWidth: 16 + titleLabel.implicitWidth + 8 + actionRow.implicitWidth + 8 + 8
    implicitHeight: 24 + line.height + 8

    Component.onCompleted: {
        for (let i = 0; i < header.actions.length; ++i)
            header.actions[i].parent = actionRow;
    }

    Item {
        id: line
        objectName: "sectionHeaderLine"
        x: 16
        y: 24
        width: header.width - 16 - 8
        height: Math.max(titleLabel.implicitHeight, actionRow.implicitHeight)

        Label {
            id: titleLabel
            objectName: "sectionHeaderTitle"
            anchors { left: parent.left; right: actionRow.left; rightMargin: 8; verticalCenter: parent.verticalCenter }
            text: header.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: ColorScheme.color("onSurfaceVariant")
        }
        Row {
            id: actionRow
            objectName: "sectionHeaderActions"
            anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
            spacing: 4
        }
    }
}
