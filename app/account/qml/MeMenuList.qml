import QtQuick
import QtQuick.Layouts
import Qirvo.Ui

// A section card of menu rows: [{key, title, shown, run, danger}]. Rows not
// shown take no space; with none shown the card shows nothing.
Item {
    id: list

    property var rows: []
    readonly property var shownRows: rows.filter(r => r.shown)

    objectName: "meMenuSection"
    visible: shownRows.length > 0
    implicitHeight: visible ? column.implicitHeight : 0

    Rectangle {
        anchors.fill: parent
        radius: 12
        border.width: 1
        border.color: ColorVariants.at(ColorScheme.color("outline"), 0.2)
        color: ColorScheme.dark ? ColorScheme.color("surfaceContainerHigh") : ColorScheme.color("surface")
    }

    Column {
        id: column
        width: list.width
        Repeater {
            model: list.shownRows
            Item {
                id: row
                required property var modelData
                required property int index
                objectName: "me-menu-" + row.modelData.key
                width: parent ? parent.width : 0
                height: 52
                Accessible.role: Accessible.Button
                Accessible.name: row.modelData.title
                Accessible.onPressAction: row.modelData.run()

                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    x: 16
                    width: parent.width - 48
                    text: row.modelData.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 15
                    color: row.modelData.danger ? ColorScheme.color("error") : ColorScheme.color("onSurface")
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.right: parent.right
                    anchors.rightMargin: 16
                    text: "chevron_right"
                    font.family: "Material Icons"
                    font.pixelSize: 20
                    color: row.modelData.danger ? ColorScheme.color("error") : ColorScheme.color("onSurfaceVariant")
                }
                Rectangle {
                    visible: row.index > 0
                    width: parent.width - 32
                    x: 16
                    height: 1
                    color: ColorVariants.at(ColorScheme.color("outline"), 0.2)
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: row.modelData.run()
                }
            }
        }
    }
}
