import QtQuick
import QtQuick.Layouts
import Qirvo.Ui
import Qirvo.Account

// The user card's content in both layouts: the name and e-mail beside the plan
// badge, 20 px, then the statistics chips of equal width.
ColumnLayout {
    id: body

    required property AccountPageModel model
    // Lines of the name and of the e-mail (2; 1 on TV).
    property int textLines: 2
    // Whether the gap above the chips takes the height left (TV).
    property bool chipsAtBottom: false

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
                text: body.model.userName
                textFormat: Text.PlainText
                font.pixelSize: 20
                font.bold: true
                maximumLineCount: body.textLines
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                color: ColorScheme.color("onSurface")
            }
            Text {
                objectName: "accountUserEmail"
                Layout.fillWidth: true
                visible: body.model.userEmail.length > 0
                text: body.model.userEmail
                textFormat: Text.PlainText
                font.pixelSize: 13
                maximumLineCount: body.textLines
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                color: ColorScheme.color("onSurfaceVariant")
            }
        }
        AccountPlanRow {
            visible: body.model.showPlan
            Layout.alignment: Qt.AlignTop
            free: body.model.planFree
            label: body.model.planLabel
            expiry: body.model.planExpiry
        }
    }

    // The TV card has a fixed height: the chips sit at its bottom.
    Item {
        Layout.preferredHeight: 20
        Layout.fillHeight: body.chipsAtBottom
    }

    RowLayout {
        objectName: "accountChips"
        Layout.fillWidth: true
        spacing: 12
        Repeater {
            model: body.model.chips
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
