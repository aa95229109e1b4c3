import QtQuick
import Qirvo.Ui

// The `me` destination until its settings page exists: the interim menu, a
// list of C++ rows (the diagnostic id first; other parts append theirs
// through meMenuRowsProvider). On TV its body takes focus after the first frame.
CommonScaffold {
    id: page

    property Route route

    objectName: "meStubPage"

    MeMenuModel {
        id: menu
    }

    TvAutoFocusBody {
        anchors.fill: parent
        focus: true

        ListView {
            id: list
            objectName: "meMenuList"
            anchors.fill: parent
            focus: true
            clip: true
            reuseItems: true
            boundsBehavior: Flickable.StopAtBounds
            model: menu
            delegate: ListItemDelegates {
                rows: menu
            }
        }
    }
}
