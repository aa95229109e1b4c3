import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.L10n
import Qirvo.Screens

// "Rule" and "Global" side by side; a tap stores the mode and re-applies
// the configuration a moment later.
Rectangle {
    id: root

    readonly property alias model: outbound

    objectName: "outbound-mode-switch"
    implicitHeight: 40
    radius: 12
    color: ColorScheme.color("surfaceContainer")

    OutboundModeModel {
        id: outbound
    }

    Row {
        anchors.fill: parent
        anchors.margins: 4
        ModeSegmentButton {
            objectName: "outbound-mode-rule"
            width: (parent.width - 1) / 2
            height: parent.height
            label: Messages.rule
            selected: outbound.ruleSelected
            onTapped: outbound.selectRule()
        }
        Item {
            objectName: "outbound-mode-divider"
            width: 1
            height: parent.height
            Rectangle {
                anchors.centerIn: parent
                visible: outbound.dividerVisible
                width: 1
                height: parent.height - 12
                color: ColorVariants.at(ColorScheme.color("outlineVariant"), 0.8)
            }
        }
        ModeSegmentButton {
            objectName: "outbound-mode-global"
            width: (parent.width - 1) / 2
            height: parent.height
            label: Messages.global
            selected: outbound.globalSelected
            onTapped: outbound.selectGlobal()
        }
    }
}
