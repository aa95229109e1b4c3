import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// The export chooser: its entries in order (copy, share, save); a tap closes
// the sheet with the entry's index.
AdaptiveSheetScaffold {
    id: sheet

    property var entries: []

    objectName: "exportActionSheet"

    Column {
        width: parent ? parent.width : implicitWidth
        Repeater {
            model: sheet.entries
            delegate: ItemDelegate {
                required property int index
                required property string modelData
                objectName: "exportAction:" + index
                width: parent ? parent.width : implicitWidth
                height: 48
                text: modelData
                onClicked: sheet.route.close(index)
            }
        }
    }
}
