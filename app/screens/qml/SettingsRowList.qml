import QtQuick
import Qirvo.Ui

// A settings page's rows: one row per entry of the model, named after their
// keys, thin dividers between them and 16 of space under the last.
ListView {
    id: list

    property ListItemModel rows

    objectName: "settingsRowList"
    clip: true
    model: rows
    delegate: ListItemDelegates {
        rows: list.rows
        namedByKey: true
    }
    footer: Item {
        width: list.width
        height: 16
    }
}
