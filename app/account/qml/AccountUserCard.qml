import QtQuick
import Qirvo.Ui
import Qirvo.Account

// Who is signed in: name, e-mail, the plan badge and the statistics chips.
// Light theme: a diagonal gradient of the primary container; dark: the raised
// surface with a faint outline. It reacts to a click only when tappable.
Item {
    id: card

    required property AccountPageModel model
    signal tapped()

    objectName: "accountUserCard"
    Accessible.role: Accessible.Button
    Accessible.name: card.model.userName
    implicitHeight: content.implicitHeight + 40

    AccountCardSurface {
        anchors.fill: parent
    }

    AccountUserCardBody {
        id: content
        x: 20
        y: 20
        width: card.width - 40
        model: card.model
    }

    ClickCursorRegion {
        anchors.fill: parent
        visible: card.model.userCardTappable
        MouseArea {
            objectName: "accountUserCardTap"
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: card.tapped()
        }
    }
}
