import QtQuick
import Qirvo.Ui
import Qirvo.Screens

// The TV home card: the same column with the TV outbound switch; focus moves
// among the switch's segments, the card itself takes none.
Rectangle {
    id: card

    objectName: "tv-home-cards-panel"
    implicitHeight: column.implicitHeight + 32
    radius: 16
    color: ColorScheme.color("surfaceContainerLow")
    border.width: 1
    border.color: ColorScheme.cardBorder

    HomeCardsPanelModel {
        id: cards
    }

    Column {
        id: column
        x: 16
        y: 16
        width: card.width - 32
        spacing: 12
        CurrentNodeCard {
            width: column.width
        }
        TrafficSpeedCard {
            width: column.width
            reveal: cards.reveal
            upload: cards.upload
            download: cards.download
        }
        TvOutboundModeSwitch {
            width: column.width
        }
    }
}
