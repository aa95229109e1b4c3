import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.Plugins

// One setting on the TV configuration page: its card, highlighted while
// focused, with the label and description and the value part (a switch that
// only shows, or the value text) ending in a muted chevron. Activation runs
// the row's action; an unsupported setting has none.
TvFocusable {
    id: row

    required property string key
    required property string type
    required property string label
    required property string description
    required property string valueText
    required property bool valueMuted
    required property bool boolValue
    required property bool omitted
    property TvPluginConfigPageModel page

    objectName: "tvConfigRow:" + key
    // A choice without options is an empty box.
    visible: !omitted && type !== "rules"
    height: visible ? card.implicitHeight : 0
    onSelected: page.activate(key)

    ConfigFieldCard {
        id: card
        width: row.width
        highlighted: row.focused

        Item {
            width: parent.width
            implicitHeight: Math.max(fieldLabel.implicitHeight, value.implicitHeight)
            ConfigFieldLabel {
                id: fieldLabel
                anchors.left: parent.left
                anchors.right: value.left
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                title: row.label
                description: row.description
            }
            Row {
                id: value
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                visible: row.type !== "unsupported"
                Switch {
                    objectName: "tvConfigSwitch"
                    visible: row.type === "boolean"
                    anchors.verticalCenter: parent.verticalCenter
                    checked: row.boolValue
                    // Only shows the value: activating the row flips it.
                    checkable: false
                    focusPolicy: Qt.NoFocus
                }
                Label {
                    objectName: "tvConfigValue"
                    visible: row.type !== "boolean"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, 260)
                    text: row.valueText
                    textFormat: Text.PlainText
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    color: row.valueMuted ? ColorScheme.color("onSurfaceVariant") : ColorScheme.color("primary")
                }
                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    font.family: Icons.family
                    font.pixelSize: 20
                    text: Icons.glyph(0xE15F)
                    color: ColorScheme.color("onSurfaceVariant")
                }
            }
        }
    }
    TapHandler {
        onTapped: {
            row.forceActiveFocus();
            row.page.activate(row.key);
        }
    }
}
