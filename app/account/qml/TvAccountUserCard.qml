import QtQuick
import Qirvo.Ui
import Qirvo.Account

// The TV user card: the desktop card's content in one focusable card of a
// fixed height (name and e-mail on one line each, the chips at the bottom).
// Select opens the user centre when the card is tappable, else nothing.
TvFocusable {
    id: card

    required property AccountPageModel model
    signal tapped()

    objectName: "tvAccountUserCard"
    Accessible.role: Accessible.Button
    Accessible.name: card.model.userName
    onSelected: {
        if (card.model.userCardTappable)
            card.tapped();
    }

    AccountCardSurface {
        anchors.fill: parent
    }
    AccountTvFocusFrame {
        anchors.fill: parent
        focused: card.focused
    }
    AccountUserCardBody {
        x: 20
        y: 20
        width: card.width - 40
        height: card.height - 40
        model: card.model
        textLines: 1
        chipsAtBottom: true
    }
}
