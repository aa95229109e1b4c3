import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.Plugins

// The options of a select field (a tap chooses and closes) or of a
// multiselect field (each tick saves at once; the sheet stays).
AdaptiveSheetScaffold {
    id: sheet

    required property PluginConfigEditorModel editor
    required property string key
    property bool multi: false
    property bool numeric: false
    property var rows: editor.optionRows(key)

    objectName: "configChoiceSheet"
    title: editor.fieldLabel(key)

    Connections {
        target: sheet.editor
        function onWorkingChanged() { sheet.rows = sheet.editor.optionRows(sheet.key); }
    }

    Column {
        width: parent.width
        Repeater {
            model: sheet.rows
            delegate: ItemDelegate {
                id: option
                required property var modelData
                objectName: "option:" + modelData.value
                width: parent.width
                contentItem: Row {
                    spacing: 12
                    CheckBox {
                        visible: sheet.multi
                        checked: option.modelData.selected
                        enabled: false
                    }
                    Column {
                        width: option.width - 80
                        Label { text: option.modelData.label; textFormat: Text.PlainText }
                        Label {
                            visible: option.modelData.description !== ""
                            text: option.modelData.description
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            color: ColorScheme.color("onSurfaceVariant")
                        }
                    }
                    Label {
                        visible: !sheet.multi && option.modelData.selected
                        font.family: Icons.family
                        text: Icons.glyph(0xE156)
                        color: ColorScheme.color("primary")
                    }
                }
                onClicked: {
                    if (sheet.multi) {
                        sheet.editor.toggleOption(sheet.key, modelData.value);
                    } else {
                        const value = modelData.value;
                        sheet.close();
                        sheet.editor.chooseOption(sheet.key, value);
                    }
                }
            }
        }
    }
}
