import QtQuick
import Qirvo.Ui
import Qirvo.Account
import Qirvo.Screens

// The account page in the TV layout, 16 in from every side: the user card
// (three fifths) and the traffic card (two fifths, or nothing without a
// profile) in a row 220 high, then the settings menu filling the rest.
// There is no Logout button: the menu carries the Logout entry. Focus comes
// from the rail (right enters the page); the page takes none on its own.
FocusScope {
    id: page

    required property AccountPageModel model
    required property AccountMenuInputs menuInputs

    objectName: "tvAccountPage"
    focus: true
    TvFocus.node: true
    TvFocus.canFocus: false

    Item {
        id: cards
        x: 16
        y: 16
        width: page.width - 32
        height: 220
        readonly property real share: (width - 12) / 5

        TvAccountUserCard {
            width: cards.share * 3
            height: cards.height
            model: page.model
            onTapped: page.model.openUserCenter("/user")
        }
        TvAccountTrafficCard {
            visible: page.model.hasUserInfo
            x: cards.share * 3 + 12
            width: cards.share * 2
            height: cards.height
            model: page.model
        }
    }

    Flickable {
        objectName: "tvAccountMenuScroll"
        x: 16
        y: cards.y + cards.height + 16
        width: page.width - 32
        height: page.height - y - 16
        contentWidth: width
        contentHeight: menu.height
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        // The settings menu, ending with the Logout tile.
        TvSettingsHomeList {
            id: menu
            width: parent.width
            inputs: page.menuInputs
        }
    }
}
