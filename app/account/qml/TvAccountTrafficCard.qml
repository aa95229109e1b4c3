import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qirvo.Ui
import Qirvo.L10n
import Qirvo.Account

// The TV traffic card: one focusable card; Select reloads the profile, or does
// nothing while a reload runs (a spinner in place of the refresh icon).
TvFocusable {
    id: card

    required property AccountPageModel model

    objectName: "tvAccountTrafficCard"
    Accessible.role: Accessible.Button
    Accessible.name: Messages.trafficUsage
    onSelected: {
        if (!card.model.refreshing)
            card.model.refresh();
    }

    Rectangle {
        anchors.fill: parent
        radius: 16
        color: ColorScheme.color("surfaceContainerHigh")
    }
    AccountTvFocusFrame {
        anchors.fill: parent
        focused: card.focused
    }

    ColumnLayout {
        x: 20
        y: 20
        width: card.width - 40
        height: card.height - 40
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: Messages.trafficUsage
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: ColorScheme.color("onSurface")
            }
            BusyIndicator {
                objectName: "tvTrafficSpinner"
                visible: card.model.refreshing
                running: visible
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
            }
            Text {
                objectName: "tvTrafficRefreshIcon"
                visible: !card.model.refreshing
                text: "refresh"
                font.family: "Material Icons"
                font.pixelSize: 18
                color: card.focused ? ColorScheme.color("primary") : ColorScheme.color("onSurfaceVariant")
            }
        }
        Item { Layout.fillHeight: true }
        AccountUsageBar {
            Layout.fillWidth: true
            ratio: card.model.usageRatio
            colorRole: card.model.usageColor
        }
        Text {
            objectName: "tvTrafficText"
            Layout.topMargin: 8
            Layout.fillWidth: true
            text: card.model.trafficText
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 13
            color: ColorScheme.color("onSurface")
        }
        Text {
            Layout.topMargin: 2
            Layout.fillWidth: true
            text: card.model.todayText
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 12
            color: ColorScheme.color("onSurfaceVariant")
        }
    }
}
