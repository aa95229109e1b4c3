import QtQuick
import QtQuick.Layouts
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

    Rectangle {
        anchors.fill: surface
        anchors.topMargin: 2
        radius: 16
        color: ColorVariants.at(ColorScheme.color("shadow"), 0.08)
    }
    Rectangle {
        id: surface
        objectName: "accountUserCardSurface"
        anchors.fill: parent
        radius: 16
        border.width: ColorScheme.dark ? 1 : 0
        border.color: ColorVariants.at(ColorScheme.color("outline"), 0.5)
        color: ColorScheme.dark ? ColorScheme.color("surfaceContainerHigh") : "transparent"
        gradient: ColorScheme.dark ? null : lightGradient

        Gradient {
            id: lightGradient
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: ColorScheme.color("primaryContainer") }
            GradientStop { position: 1; color: ColorVariants.at(ColorScheme.color("primaryContainer"), 0.7) }
        }
    }

    ColumnLayout {
        id: content
        x: 20
        y: 20
        width: card.width - 40
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    objectName: "accountUserName"
                    Layout.fillWidth: true
                    text: card.model.userName
                    textFormat: Text.PlainText
                    font.pixelSize: 20
                    font.bold: true
                    maximumLineCount: 2
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    color: ColorScheme.color("onSurface")
                }
                Text {
                    objectName: "accountUserEmail"
                    Layout.fillWidth: true
                    visible: card.model.userEmail.length > 0
                    text: card.model.userEmail
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    maximumLineCount: 2
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    color: ColorScheme.color("onSurfaceVariant")
                }
            }
            AccountPlanRow {
                visible: card.model.showPlan
                Layout.alignment: Qt.AlignTop
                free: card.model.planFree
                label: card.model.planLabel
                expiry: card.model.planExpiry
            }
        }

        Item { Layout.preferredHeight: 20 }

        RowLayout {
            objectName: "accountChips"
            Layout.fillWidth: true
            spacing: 12
            Repeater {
                model: card.model.chips
                UserStatChip {
                    required property var modelData
                    objectName: "accountChip_" + modelData.kind
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    label: modelData.label
                    value: modelData.value
                    fitValue: modelData.highlight
                    icon: modelData.kind === "balance" ? "account_balance_wallet"
                        : modelData.kind === "onlineDevices" ? "devices" : "schedule"
                }
            }
        }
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
