import QtQuick
import Qirvo.Ui
import Qirvo.L10n

// The "Other" page of the settings menu: Privacy Policy, and Delete Account
// (in the error colour) while signed in, between thin dividers. Each row runs
// the action it was handed; on TV each row carries the focus ring.
CommonScaffold {
    id: page

    property Route route
    property bool loggedIn: false
    // Called with no argument; either may be absent.
    property var privacyAction: null
    property var deleteAccountAction: null

    objectName: "otherSettingsPage"
    title: Messages.other

    component SettingsRow: Item {
        id: cell

        required property string key
        required property string icon
        required property string title
        required property string subtitle
        required property bool danger
        required property bool tv
        required property bool divider
        property var action: null
        readonly property color accent: danger ? ColorScheme.color("error") : ColorScheme.color("onSurfaceVariant")

        function run() {
            const action = cell.action;
            if (typeof action === "function")
                action();
        }

        objectName: "other-" + key
        height: visible ? 72 : 0
        Accessible.role: Accessible.Button
        Accessible.name: title
        Accessible.description: subtitle
        Accessible.onPressAction: cell.run()

        Rectangle {
            objectName: "otherRowDivider"
            visible: cell.divider
            width: parent.width
            height: 1
            color: ColorVariants.at(ColorScheme.color("outline"), 0.2)
        }
        // The TV layout's focus ring; elsewhere the row is plain.
        TvFocusRing {
            anchors.fill: parent
            visible: cell.tv
            radius: 12
            focused: tile.focused
        }
        TvFocusable {
            id: tile
            objectName: "otherRowFocus"
            anchors.fill: parent
            onSelected: cell.run()

            Rectangle {
                anchors.fill: parent
                visible: !cell.tv && tap.containsMouse
                color: ColorVariants.at(ColorScheme.color("onSurface"), 0.06)
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                x: 16
                text: cell.icon
                font.family: "Material Icons"
                font.pixelSize: 24
                color: cell.accent
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                x: 56
                width: parent.width - 56 - 48
                spacing: 2
                Text {
                    objectName: "otherRowTitle"
                    width: parent.width
                    text: cell.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 16
                    color: cell.danger ? ColorScheme.color("error") : ColorScheme.color("onSurface")
                }
                Text {
                    width: parent.width
                    text: cell.subtitle
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 13
                    color: ColorScheme.color("onSurfaceVariant")
                }
            }
            Text {
                objectName: "otherRowChevron"
                anchors.verticalCenter: parent.verticalCenter
                anchors.right: parent.right
                anchors.rightMargin: 16
                text: "chevron_right"
                font.family: "Material Icons"
                font.pixelSize: 20
                color: cell.accent
            }
            MouseArea {
                id: tap
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: cell.run()
            }
        }
    }

    ViewEnvironment {
        id: environment
    }

    TvAutoFocusBody {
        anchors.fill: parent
        focus: true

        Column {
            objectName: "otherSettingsRows"
            width: parent.width

            SettingsRow {
                width: parent.width
                key: "privacy"
                icon: "privacy_tip"
                title: Messages.privacyPolicy
                subtitle: Messages.privacyPolicyDesc
                danger: false
                tv: environment.tv
                divider: false
                action: page.privacyAction
            }
            SettingsRow {
                width: parent.width
                visible: page.loggedIn
                key: "deleteAccount"
                icon: "delete_forever"
                title: Messages.deleteAccount
                subtitle: Messages.deleteAccountDesc
                danger: true
                tv: environment.tv
                divider: true
                action: page.deleteAccountAction
            }
        }
    }
}
