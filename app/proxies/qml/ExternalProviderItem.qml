import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qirvo.L10n
import Qirvo.Ui
import Qirvo.Proxies

// One provider of the providers view: its name, its age and entries, its
// quota, then Upload and (for HTTP providers) Sync, a ring while it syncs.
ItemDelegate {
    id: row

    required property int index
    required property string name
    required property string vehicleType
    required property var count
    required property bool isUpdating
    required property var updateAt
    required property var subscriptionInfo
    property ProvidersPageModel page

    readonly property string age: page ? page.ageLine(updateAt, Number(count)) : ""
    readonly property var quota: page ? page.quota(subscriptionInfo) : ({ shown: false })

    objectName: "externalProvider_" + name
    width: ListView.view ? ListView.view.width : implicitWidth
    leftPadding: 16
    rightPadding: 16
    hoverEnabled: false
    focusPolicy: Qt.NoFocus

    // A divider between neighbouring rows.
    Rectangle {
        objectName: "providerDivider"
        visible: row.index > 0
        width: parent.width
        height: 1
        color: ColorScheme.divider
    }

    contentItem: ColumnLayout {
        spacing: 6
        Label {
            objectName: "providerName"
            Layout.fillWidth: true
            text: row.name
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 16
        }
        Label {
            objectName: "providerAge"
            Layout.fillWidth: true
            visible: row.age !== ""
            text: row.age
            textFormat: Text.PlainText
            font.pixelSize: 13
            opacity: 0.7
        }
        ColumnLayout {
            objectName: "providerQuota"
            Layout.fillWidth: true
            visible: row.quota.shown === true
            spacing: 4
            ProgressBar {
                objectName: "providerQuotaBar"
                Layout.fillWidth: true
                Layout.preferredHeight: 6
                value: row.quota.shown ? row.quota.progress : 0
            }
            Label {
                objectName: "providerQuotaText"
                text: row.quota.shown ? row.quota.text : ""
                textFormat: Text.PlainText
                font.pixelSize: 12
            }
        }
        Flow {
            Layout.fillWidth: true
            spacing: 12
            CommonChip {
                objectName: "providerUpload"
                label: Messages.upload
                // The icon font's ligature for code point 59029.
                iconGlyph: "upload"
                onTapped: row.page.upload(row.name)
            }
            CommonChip {
                objectName: "providerSync"
                visible: row.vehicleType === "HTTP" && !row.isUpdating
                label: Messages.sync
                // The icon font's ligature for code point 58927.
                iconGlyph: "sync"
                onTapped: row.page.sync(row.name)
            }
            BusyIndicator {
                objectName: "providerUpdating"
                visible: row.vehicleType === "HTTP" && row.isUpdating
                running: visible
                width: 30
                height: 30
                padding: 0
            }
        }
    }
}
