import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.Plugins

// One row of the configuration form, picked by the field's type.
Item {
    id: tile

    required property string key
    required property string type
    required property string label
    required property string description
    required property string valueText
    required property bool valueMuted
    required property bool boolValue
    required property bool omitted
    required property bool hasTap
    property PluginConfigEditorModel editor

    objectName: "configField:" + key
    height: omitted ? 0 : (type === "rules" ? rules.implicitHeight + 16 : Math.max(56, labels.implicitHeight + 16))
    visible: !omitted

    MouseArea {
        anchors.fill: parent
        enabled: tile.hasTap && tile.type !== "rules"
        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: tile.editor.openFieldSheet(tile.key)
    }

    Column {
        id: labels
        visible: tile.type !== "rules"
        anchors { left: parent.left; leftMargin: 16; right: trailing.left; rightMargin: 8; verticalCenter: parent.verticalCenter }
        Label {
            width: parent.width
            text: tile.label
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
        Label {
            width: parent.width
            visible: tile.description !== ""
            text: tile.description
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 4
            elide: Text.ElideRight
            font.pixelSize: 12
            color: ColorScheme.color("onSurfaceVariant")
        }
    }

    Row {
        id: trailing
        visible: tile.type !== "rules"
        anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
        spacing: 4
        Switch {
            objectName: "fieldSwitch"
            visible: tile.type === "boolean"
            checked: tile.boolValue
            onToggled: tile.editor.setBool(tile.key, checked)
        }
        Label {
            objectName: "fieldValue"
            visible: tile.type !== "boolean" && tile.type !== "unsupported"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, Math.max(120, Math.min(180, tile.width * 0.4)))
            horizontalAlignment: Text.AlignRight
            text: tile.valueText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            color: tile.valueMuted ? ColorScheme.color("onSurfaceVariant") : ColorScheme.color("primary")
        }
        Label {
            visible: tile.hasTap
            anchors.verticalCenter: parent.verticalCenter
            font.family: Icons.family
            font.pixelSize: 20
            text: Icons.glyph(0xE15F)
            color: ColorScheme.color("onSurfaceVariant")
        }
    }

    Loader {
        id: rules
        x: 16
        width: parent.width - 32
        active: tile.type === "rules"
        sourceComponent: UserExtraRulesField {
            width: rules.width
            field: tile.editor.rulesField(tile.key)
            opener: tile.editor
        }
    }
}
