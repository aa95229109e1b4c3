import QtQuick
import Qirvo.Ui
import Qirvo.Screens

// The card under the start button: the current node, the traffic row and the
// outbound-mode switch. The whole card opens the proxies page at the selection.
TvFocusable {
    id: panel

    readonly property alias model: cards

    objectName: "home-cards-panel"
    implicitHeight: card.implicitHeight
    onSelected: cards.open()

    HomeCardsPanelModel {
        id: cards
    }

    Rectangle {
        id: card
        objectName: "home-card"
        width: panel.width
        implicitHeight: column.implicitHeight + 32
        radius: 16
        color: panel.focused ? ColorVariants.at(ColorScheme.color("primaryContainer"), 0.3)
                             : ColorScheme.color("surfaceContainerLow")
        border.width: panel.focused ? 3 : 1
        border.color: panel.focused ? ColorScheme.color("primary") : ColorScheme.cardBorder

        TapHandler {
            objectName: "home-card-tap"
            onTapped: cards.open()
        }
        HoverHandler { cursorShape: Qt.PointingHandCursor }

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
            OutboundModeSwitch {
                width: column.width
            }
        }
    }
}
