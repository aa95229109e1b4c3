import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// A section card of menu rows: [{key, title, shown, run, danger, busy}]. Rows
// not shown take no space; with none shown the card shows nothing. A busy row
// shows a spinner and does nothing. On TV each row is focusable and carries
// the focus ring.
Item {
    id: list

    property var rows: []
    property bool tv: false
    // Each shown row with the list's layout flag.
    readonly property var shownRows: rows.filter(r => r.shown).map(r => Object.assign({ tv: list.tv }, r))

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
            TvFocusable {
                id: row
                required property var modelData
                required property int index
                readonly property bool busy: row.modelData.busy === true

                function run() {
                    if (!row.busy)
                        row.modelData.run();
                }

                objectName: "me-menu-" + row.modelData.key
                width: parent ? parent.width : 0
                height: 52
                activeFocusOnTab: row.modelData.tv
                Accessible.role: Accessible.Button
                Accessible.name: row.modelData.title
                Accessible.onPressAction: row.run()
                onSelected: row.run()

                TvFocusRing {
                    anchors.fill: parent
                    visible: row.modelData.tv
                    radius: 12
                    color: "transparent"
                    focused: row.focused
                }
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
                    visible: !row.busy
                    text: "chevron_right"
                    font.family: "Material Icons"
                    font.pixelSize: 20
                    color: row.modelData.danger ? ColorScheme.color("error") : ColorScheme.color("onSurfaceVariant")
                }
                BusyIndicator {
                    objectName: "meMenuRowSpinner"
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.right: parent.right
                    anchors.rightMargin: 14
                    visible: row.busy
                    running: visible
                    width: 20; height: 20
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
                    cursorShape: row.busy ? Qt.ArrowCursor : Qt.PointingHandCursor
                    onClicked: row.run()
                }
            }
        }
    }
}
