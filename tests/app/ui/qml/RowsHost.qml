import QtQuick
import Qirvo.Ui

// A page of rows drawn from a row model, as the pages draw theirs.
Rectangle {
    id: host

    required property ListItemModel rows

    color: ColorScheme.color("surface")

    ListView {
        objectName: "rowsList"
        anchors.fill: parent
        model: host.rows
        reuseItems: true
        delegate: ListItemDelegates {
            rows: host.rows
        }
    }
}
