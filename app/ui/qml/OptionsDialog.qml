import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// A single choice: one radio row per option; choosing one (also the selected
// one) closes the dialog with it. The selected row is scrolled into view once
// the rows are laid out. On TV the options are OptionListTiles, the selected
// one focused, and the frame's "Cancel" closes with none.
AppDialog {
    id: dialog

    // The same object as the frame's model, by its own type.
    required property OptionsDialogModel options

    objectName: "optionsDialog"

    Column {
        objectName: "tvOptionsList"
        visible: dialog.options !== null && dialog.options.tv
        width: parent.width

        Repeater {
            model: dialog.options && dialog.options.tv ? dialog.options.texts : []
            delegate: OptionListTile {
                required property string modelData
                required property int index
                objectName: "tvOption" + index
                width: parent.width
                label: modelData
                selected: index === dialog.options.selectedIndex
                autofocus: selected
                onTapped: dialog.options.choose(index)
            }
        }
    }

    ListView {
        id: list
        objectName: "optionsList"
        visible: !(dialog.options !== null && dialog.options.tv)
        width: parent.width
        height: Math.min(contentHeight, dialog.maxContentHeight - 32)
        clip: true
        model: dialog.options && !dialog.options.tv ? dialog.options.texts : []
        boundsBehavior: Flickable.StopAtBounds
        delegate: RadioDelegate {
            id: row
            required property string modelData
            required property int index
            objectName: "option" + index
            width: ListView.view.width
            leftPadding: 12
            rightPadding: 16
            spacing: 8
            text: modelData
            checked: index === dialog.options.selectedIndex
            onClicked: dialog.options.choose(index)
            contentItem: Label {
                text: row.text
                textFormat: Text.PlainText
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
                leftPadding: row.indicator.width + row.spacing
            }
        }
        // After the rows' first layout.
        Timer {
            interval: 0
            running: dialog.options !== null && dialog.options.selectedIndex >= 0
            onTriggered: list.positionViewAtIndex(dialog.options.selectedIndex, ListView.Contain)
        }
    }
}
