import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.L10n
import Qirvo.Screens

// A list editor: the hosts (key and value) or the bypass domains (one text).
// A card per entry (a tap edits it, the bin deletes it, a drag moves it),
// "No data" when there is none, and the add button over the bottom-right
// corner. Every change is written at once.
Item {
    id: page

    property Route route
    property string variant: "hosts"

    objectName: "keyValueListPage"

    KeyValueListModel {
        id: editor
        variant: page.variant
    }

    EmptyPlaceholder {
        objectName: "kv-empty"
        anchors.centerIn: parent
        visible: editor.empty
        text: Messages.noData
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        visible: !editor.empty
        contentWidth: width
        contentHeight: list.height + 80
        clip: true
        interactive: !list.dragActive

        ReorderableList {
            id: list
            objectName: "kv-list"
            x: 16
            width: scroller.width - 32
            model: editor.entries
            onMoveRequested: (from, gap) => editor.move(from, gap)
            rowDelegate: Component {
                Item {
                    id: entry
                    property var listRow
                    readonly property int row: listRow ? listRow.index : -1
                    // The row's model goes first while rows are torn down.
                    readonly property string entryKey: listRow && listRow.rowModel ? listRow.rowModel.key : ""
                    readonly property string entryValue: listRow && listRow.rowModel ? listRow.rowModel.value : ""
                    objectName: "kv-row-" + row
                    width: list.width - list.handleWidth
                    implicitHeight: card.height + 8
                    CommonCard {
                        id: card
                        y: 4
                        width: parent.width
                        height: texts.implicitHeight + 24
                        interactive: true
                        Accessible.name: entry.entryKey
                        onClicked: editor.edit(entry.row)
                        Column {
                            id: texts
                            x: 16
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - 72
                            Text {
                                objectName: "kv-title"
                                width: parent.width
                                text: entry.entryKey
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.pixelSize: 15
                                color: ColorScheme.color("onSurface")
                            }
                            Text {
                                objectName: "kv-subtitle"
                                visible: editor.pairs
                                width: parent.width
                                text: entry.entryValue
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.pixelSize: 13
                                color: ColorScheme.color("onSurfaceVariant")
                            }
                        }
                        ToolButton {
                            objectName: "kv-delete-" + entry.row
                            anchors.right: parent.right
                            anchors.rightMargin: 4
                            anchors.verticalCenter: parent.verticalCenter
                            font.family: Icons.family
                            font.pixelSize: 22
                            text: Icons.glyph(0xE1B9)
                            Accessible.name: "delete"
                            onClicked: editor.remove(entry.row)
                        }
                    }
                }
            }
        }
    }

    RoundButton {
        objectName: "kv-add"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        width: 56
        height: 56
        font.family: Icons.family
        font.pixelSize: 26
        text: Icons.glyph(0xE145)
        Accessible.name: "add"
        onClicked: editor.add()
    }
}
