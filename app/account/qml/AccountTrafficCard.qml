import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qirvo.Ui
import Qirvo.Account
import Qirvo.L10n

// Used and total traffic with the usage bar, today's traffic and an Update
// action that reloads the profile (inert while a reload runs).
Item {
    id: card

    required property AccountPageModel model

    objectName: "accountTrafficCard"
    implicitHeight: content.implicitHeight + 32

    Rectangle {
        anchors.fill: surface
        anchors.topMargin: 2
        radius: 12
        color: ColorVariants.at(ColorScheme.color("shadow"), 0.08)
    }
    Rectangle {
        id: surface
        anchors.fill: parent
        radius: 12
        border.width: 1
        border.color: ColorVariants.at(ColorScheme.color("outline"), 0.2)
        color: ColorScheme.dark ? ColorScheme.color("surfaceContainerHigh") : ColorScheme.color("surface")
    }

    ColumnLayout {
        id: content
        x: 16
        y: 16
        width: card.width - 32
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            spacing: 0
            Text {
                text: Messages.trafficUsage
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: Font.Medium
                color: ColorScheme.color("onSurface")
            }
            Text {
                objectName: "accountTrafficText"
                Layout.fillWidth: true
                Layout.leftMargin: 12
                horizontalAlignment: Text.AlignRight
                text: card.model.trafficText
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: ColorScheme.color("onSurfaceVariant")
            }
            Button {
                id: refreshButton
                objectName: "accountRefreshButton"
                Layout.leftMargin: 8
                flat: true
                padding: 6
                implicitWidth: Math.max(32, implicitContentWidth + 12)
                implicitHeight: 32
                enabled: !card.model.refreshing
                Accessible.name: Messages.update
                onClicked: card.model.refresh()
                contentItem: Row {
                    spacing: 4
                    BusyIndicator {
                        visible: card.model.refreshing
                        running: visible
                        width: 18; height: 18
                    }
                    Text {
                        visible: !card.model.refreshing
                        text: "refresh"
                        font.family: "Material Icons"
                        font.pixelSize: 18
                        color: ColorScheme.color("primary")
                    }
                    Text {
                        text: Messages.update
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: ColorScheme.color("primary")
                    }
                }
            }
        }

        AccountUsageBar {
            Layout.fillWidth: true
            Layout.topMargin: 8
            ratio: card.model.usageRatio
            colorRole: card.model.usageColor
        }

        Text {
            objectName: "accountTodayText"
            Layout.topMargin: 4
            text: card.model.todayText
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: ColorScheme.color("onSurfaceVariant")
        }
    }
}
