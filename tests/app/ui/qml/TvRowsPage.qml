import QtQuick
import Qirvo.Ui

// A page of rows as the TV pages draw theirs: its body takes focus after the
// first frame.
CommonScaffold {
    id: page

    property Route route
    required property ListItemModel rows

    objectName: "tvRowsPage"

    TvAutoFocusBody {
        anchors.fill: parent
        focus: true

        ListView {
            anchors.fill: parent
            focus: true
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: page.rows
            delegate: ListItemDelegates {
                rows: page.rows
            }
        }
    }
}
