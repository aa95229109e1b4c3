import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qirvo.Ui
import Qirvo.Proxies

// One external provider of a kind, a row of the providers model: its name, how
// many entries it holds, and a ring while the core updates it.
ItemDelegate {
    id: row

    required property int index
    required property string name
    required property string vehicleType
    required property var count
    required property bool isUpdating

    objectName: "externalProvider_" + name
    width: ListView.view ? ListView.view.width : implicitWidth
    leftPadding: 16
    rightPadding: 16
    hoverEnabled: false
    focusPolicy: Qt.NoFocus

    contentItem: RowLayout {
        spacing: 16

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Label {
                objectName: "providerName"
                Layout.fillWidth: true
                text: row.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 16
            }
            Label {
                objectName: "providerEntries"
                Layout.fillWidth: true
                visible: text !== ""
                text: ProviderRowText.entries(Number(row.count))
                textFormat: Text.PlainText
                font.pixelSize: 13
                opacity: 0.7
            }
        }
        BusyIndicator {
            objectName: "providerUpdating"
            visible: row.isUpdating
            running: visible
            Layout.preferredWidth: 30
            Layout.preferredHeight: 30
            padding: 0
        }
    }
}
