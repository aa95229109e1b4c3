import QtQuick
import Qirvo.Ui
import Qirvo.L10n
import Qirvo.Screens

// The outbound-mode switch for remote control: each segment focusable, the
// left and right arrows move between them (handled only when focus moved).
Rectangle {
    id: root

    objectName: "tv-outbound-mode-switch"
    implicitHeight: 48
    radius: 12
    color: ColorScheme.color("surfaceContainer")

    OutboundModeModel {
        id: outbound
    }

    Row {
        id: segments
        objectName: "outbound-mode-segments"
        anchors.fill: parent
        anchors.margins: 4

        Keys.onLeftPressed: event => { event.accepted = TvFocusTraversal.move(segments, TvFocusTraversal.Left); }
        Keys.onRightPressed: event => { event.accepted = TvFocusTraversal.move(segments, TvFocusTraversal.Right); }

        TvFocusable {
            id: ruleFocus
            objectName: "tv-outbound-mode-rule"
            FocusOrder.order: 3
            width: (parent.width - 1) / 2
            height: parent.height
            onSelected: outbound.selectRule()
            ModeSegmentButton {
                anchors.fill: parent
                label: Messages.rule
                selected: outbound.ruleSelected
                focusBorder: ruleFocus.focused
                onTapped: outbound.selectRule()
            }
        }
        Item {
            width: 1
            height: parent.height
            Rectangle {
                anchors.centerIn: parent
                width: 1
                height: parent.height - 12
                opacity: outbound.dividerVisible ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 120 } }
                color: ColorVariants.at(ColorScheme.color("outlineVariant"), 0.8)
            }
        }
        TvFocusable {
            id: globalFocus
            objectName: "tv-outbound-mode-global"
            FocusOrder.order: 4
            width: (parent.width - 1) / 2
            height: parent.height
            onSelected: outbound.selectGlobal()
            ModeSegmentButton {
                anchors.fill: parent
                label: Messages.global
                selected: outbound.globalSelected
                focusBorder: globalFocus.focused
                onTapped: outbound.selectGlobal()
            }
        }
    }
}
