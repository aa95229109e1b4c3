import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.L10n
import Qirvo.Plugins

// The installed plugins in run order: the drag hint, then the first-placed
// cards, one reorderable list per priority group and the last-placed cards,
// with a divider between neighbouring sections that are not empty.
Item {
    id: root

    property InstalledPluginsListModel list

    objectName: "installedPluginsList"

    Row {
        id: hint
        x: 16
        height: 36
        spacing: 6
        Label {
            anchors.verticalCenter: parent.verticalCenter
            font.family: Icons.family
            font.pixelSize: 16
            text: Icons.glyph(0xE33D)
            color: ColorScheme.color("onSurfaceVariant")
        }
        Label {
            anchors.verticalCenter: parent.verticalCenter
            text: Messages.installedPluginsDragHint
            font.pixelSize: 12
            color: ColorScheme.color("onSurfaceVariant")
        }
    }

    Flickable {
        anchors { left: parent.left; right: parent.right; top: hint.bottom; bottom: parent.bottom }
        contentHeight: sections.implicitHeight + 48
        clip: true
        interactive: !root.list || !dragging
        readonly property bool dragging: false

        Column {
            id: sections
            x: 16
            width: parent.width - 32
            spacing: 8

            Repeater {
                model: root.list ? root.list.firstPlaced : null
                delegate: InstalledPluginCard {
                    required property var model
                    width: sections.width
                    list: root.list
                    row: model
                }
            }
            Repeater {
                model: root.list ? root.list.groups : null
                delegate: Column {
                    id: group
                    required property int index
                    required property InstalledSectionModel section
                    width: sections.width
                    spacing: 8
                    Rectangle {
                        objectName: "groupDivider"
                        visible: group.section.dividerBefore
                        width: parent.width
                        height: 1
                        color: ColorScheme.color("outlineVariant")
                    }
                    ReorderableList {
                        objectName: "priorityGroup:" + group.section.priority
                        width: parent.width
                        model: group.section
                        spacing: 8
                        longPressDrag: true
                        showHandle: true
                        onMoveRequested: (from, gap) => root.list.moveInGroup(group.index, from, gap)
                        rowDelegate: InstalledPluginCard {
                            property var listRow  // the list's row holder, given when made
                            width: sections.width
                            list: root.list
                            row: listRow ? listRow.rowModel : null
                            reservedEnd: 40
                        }
                    }
                }
            }
            Rectangle {
                objectName: "lastDivider"
                visible: root.list !== null && root.list.dividerBeforeLast
                width: parent.width
                height: 1
                color: ColorScheme.color("outlineVariant")
            }
            Repeater {
                model: root.list ? root.list.lastPlaced : null
                delegate: InstalledPluginCard {
                    required property var model
                    width: sections.width
                    list: root.list
                    row: model
                }
            }
        }
    }
}
