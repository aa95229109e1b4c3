import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.L10n

// One connection as it was when its row was tapped: a label column 100 wide
// and the value as selectable, freely wrapping text.
AdaptiveSheetScaffold {
    id: sheet

    property var lines: []

    objectName: "connectionDetail"
    title: Messages.connectionDetail

    Flickable {
        width: parent ? parent.width : 360
        height: sheet.isBottom ? Math.min(contentHeight, sheet.Window.height * 0.9) : (parent ? parent.height : 400)
        implicitHeight: contentHeight
        contentHeight: column.implicitHeight
        clip: true
        interactive: contentHeight > height

        Column {
            id: column
            width: parent.width
            padding: 16
            spacing: 8
            Repeater {
                model: sheet.lines
                delegate: Row {
                    id: line
                    required property var modelData
                    objectName: "detailLine:" + modelData.label
                    width: column.width - 32
                    Label {
                        width: 100
                        text: line.modelData.label
                        textFormat: Text.PlainText
                        color: ColorScheme.color("onSurfaceVariant")
                    }
                    TextEdit {
                        objectName: "detailValue"
                        width: line.width - 100
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.WrapAnywhere
                        text: line.modelData.value
                        textFormat: TextEdit.PlainText
                        color: ColorScheme.color("onSurface")
                        font.pixelSize: 14
                    }
                }
            }
        }
    }
}
