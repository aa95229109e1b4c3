import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qirvo.Ui
import Qirvo.L10n
import Qirvo.Account

// The screen while nobody is signed in: the configuration service's notice,
// the standard layout (title, Login and QR, Register now) or the site-code
// layout, the repair of the secure store, the version line, and the
// blocking overlay while the app is loading. Both layouts follow the remote
// configuration live.
FocusScope {
    id: page

    property Route route

    objectName: "loginPage"
    focus: true

    LoginPageModel {
        id: login
        onClearFocusRequested: page.forceActiveFocus()
    }

    Rectangle {
        anchors.fill: parent
        color: ColorScheme.color("surface")
    }

    Item {
        id: body

        anchors.fill: parent
        enabled: !login.loading

        Rectangle {
            id: notice

            objectName: "loginConfigNotice"
            visible: login.hasConnectionFailure
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.topMargin: 16
            anchors.leftMargin: 24
            anchors.rightMargin: 24
            height: visible ? noticeRow.implicitHeight + 20 : 0
            radius: 8
            color: Qt.alpha(ColorScheme.color("errorContainer"), 0.58)
            border.width: 1
            border.color: Qt.alpha(ColorScheme.color("error"), 0.18)

            RowLayout {
                id: noticeRow

                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                anchors.topMargin: 10
                anchors.bottomMargin: 10
                spacing: 10

                IconLabel {
                    icon.name: "dialog-warning"
                    icon.width: 18
                    icon.height: 18
                    icon.color: ColorScheme.color("error")
                    Layout.alignment: Qt.AlignTop
                }
                Label {
                    objectName: "loginConfigNoticeText"
                    Layout.fillWidth: true
                    text: Messages.remoteConfigConnectionFailedNotice
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: ColorScheme.color("onErrorContainer")
                }
            }
        }

        Flickable {
            id: scroller

            objectName: "loginScroll"
            anchors.top: notice.visible ? notice.bottom : parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: footer.top
            contentWidth: width
            contentHeight: Math.max(height, content.implicitHeight + 64)
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            Item {
                width: scroller.width
                height: scroller.contentHeight

                Loader {
                    id: content

                    objectName: "loginLayout"
                    anchors.centerIn: parent
                    width: Math.min(350, Math.max(0, scroller.width - 64))
                    focus: true
                    sourceComponent: login.showSiteCodeInput ? siteCodeLayout : standardLayout
                }
            }
        }

        Column {
            id: footer

            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.bottomMargin: login.versionLabel !== "" || productNotice.visible ? 16 : 0
            spacing: 4

            Label {
                id: productNotice

                objectName: "loginProductNotice"
                visible: !login.showSiteCodeInput
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                // qmllint disable
                text: Messages.lookup("Qirvo VPN for macOS")
                // qmllint enable
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: ColorScheme.color("onSurfaceVariant")
            }
            Label {
                objectName: "loginVersionLine"
                visible: login.versionLabel !== ""
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: "版本: " + login.versionLabel
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: ColorScheme.color("onSurfaceVariant")
            }
        }
    }

    // The layouts are built inside this page's scope.
    // qmllint disable unqualified
    Component {
        id: standardLayout

        FocusScope {
            objectName: "loginStandardLayout"
            focus: true
            implicitHeight: standardColumn.implicitHeight

            ColumnLayout {
                id: standardColumn

                width: parent.width
                spacing: 0

                Text {
                    objectName: "loginTitle"
                    Layout.alignment: Qt.AlignHCenter
                    textFormat: Text.RichText
                    text: "<span style='font-weight:900; letter-spacing:-2px'>Qirvo</span>"
                          + "<span style='font-weight:300'> VPN</span>"
                    font.pixelSize: 48
                    lineHeight: 1.0
                    color: ColorScheme.color("primary")
                }
                Label {
                    objectName: "loginSubtitle"
                    Layout.topMargin: 20
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: Messages.loginSubtitle
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                }

                Loader {
                    Layout.topMargin: 64
                    Layout.fillWidth: true
                    focus: true
                    sourceComponent: login.tv ? tvLoginControls : desktopLoginControls
                }

                Button {
                    objectName: "loginRegisterLink"
                    Layout.topMargin: 16
                    Layout.alignment: Qt.AlignHCenter
                    flat: true
                    text: Messages.noAccount + " " + Messages.registerNow
                    onClicked: login.openRegister()
                }

                Loader {
                    Layout.fillWidth: true
                    active: login.showRepair
                    visible: active
                    sourceComponent: repairButton
                }
            }
        }
    }

    Component {
        id: desktopLoginControls

        Rectangle {
            objectName: "desktop-login-actions"
            implicitHeight: 56
            height: 56
            radius: 28
            color: ColorScheme.color("primary")

            MouseArea {
                id: loginPart

                objectName: "desktopLoginAction"
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                anchors.right: divider.left
                cursorShape: Qt.PointingHandCursor
                onClicked: login.openWebLogin()

                Row {
                    anchors.centerIn: parent
                    spacing: 12

                    IconLabel {
                        anchors.verticalCenter: parent.verticalCenter
                        icon.name: "go-next"
                        icon.width: 22
                        icon.height: 22
                        icon.color: ColorScheme.color("onPrimary")
                    }
                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        text: Messages.login
                        textFormat: Text.PlainText
                        font.pixelSize: 18
                        color: ColorScheme.color("onPrimary")
                    }
                }
            }
            Rectangle {
                id: divider

                anchors.right: qrPart.left
                anchors.verticalCenter: parent.verticalCenter
                width: 1
                height: 32
                color: ColorScheme.color("onPrimary")
                opacity: 0.36
            }
            MouseArea {
                id: qrPart

                objectName: "desktop-qr-login-action"
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                width: 68
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: login.openQrLogin()
                ToolTip.visible: containsMouse
                ToolTip.text: Messages.qrLogin
                IconLabel {
                    anchors.centerIn: parent
                    icon.name: "view-barcode-qr"
                    icon.width: 26
                    icon.height: 26
                    icon.color: ColorScheme.color("onPrimary")
                }
            }
        }
    }

    Component {
        id: tvLoginControls

        TvButtonFocusTheme {
            objectName: "tvLoginControls"
            focus: true
            // As wide as the Loader makes it, as tall as its buttons.
            implicitWidth: 0
            implicitHeight: tvColumn.implicitHeight

            Column {
                id: tvColumn

                width: parent.width
                spacing: 16

                DialogActionButton {
                    objectName: "tvLoginButton"
                    width: parent.width
                    height: 56
                    kind: DialogButtonKind.Filled
                    label: Messages.login
                    icon.name: "go-next"
                    font.pixelSize: 18
                    focus: true
                    KeyNavigation.down: tvQrButton
                    onClicked: login.openWebLogin()
                    Keys.onPressed: event => {
                        if (TvFocusTraversal.isActivation(event.key, event.isAutoRepeat)) {
                            event.accepted = true;
                            login.openWebLogin();
                        }
                    }
                }
                DialogActionButton {
                    id: tvQrButton

                    objectName: "tvQrLoginButton"
                    width: parent.width
                    height: 56
                    kind: DialogButtonKind.Filled
                    label: Messages.qrLogin
                    icon.name: "view-barcode-qr"
                    font.pixelSize: 18
                    onClicked: login.openQrLogin()
                    Keys.onPressed: event => {
                        if (TvFocusTraversal.isActivation(event.key, event.isAutoRepeat)) {
                            event.accepted = true;
                            login.openQrLogin();
                        }
                    }
                }
            }
        }
    }

    Component {
        id: repairButton

        Item {
            implicitHeight: repair.implicitHeight + 8

            Button {
                id: repair

                objectName: "loginRepairButton"
                y: 8
                anchors.horizontalCenter: parent.horizontalCenter
                flat: true
                enabled: !login.repairing
                text: "修复安全存储"
                icon.name: login.repairing ? "" : "tools-wizard"
                onClicked: login.repairSecureStorage()

                BusyIndicator {
                    objectName: "loginRepairSpinner"
                    visible: login.repairing
                    running: visible
                    width: 16
                    height: 16
                    anchors.left: parent.left
                    anchors.leftMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }
    }

    Component {
        id: siteCodeLayout

        FocusScope {
            objectName: "loginSiteCodeLayout"
            focus: true
            implicitHeight: siteColumn.implicitHeight

            ColumnLayout {
                id: siteColumn

                width: parent.width
                spacing: 0

                IconLabel {
                    Layout.alignment: Qt.AlignHCenter
                    icon.name: "network-server"
                    icon.width: 80
                    icon.height: 80
                    icon.color: ColorScheme.color("primary")
                }
                Label {
                    Layout.topMargin: 24
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: Messages.siteCodeTitle
                    textFormat: Text.PlainText
                    font.bold: true
                    font.pixelSize: 22
                }
                Label {
                    Layout.topMargin: 12
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: Messages.siteCodeSubtitle
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                }
                Label {
                    Layout.topMargin: 48
                    text: Messages.siteCodeInputLabel
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: ColorScheme.color("primary")
                }
                OutlinedTextField {
                    id: siteCodeField

                    objectName: "loginSiteCodeField"
                    Layout.topMargin: 4
                    Layout.fillWidth: true
                    hint: Messages.siteCodeInputHint
                    maxLines: 1
                    enabled: !login.confirmingSiteCode
                    text: login.siteCodeText
                    onTextChanged: if (text !== login.siteCodeText) login.siteCodeText = text
                }
                Button {
                    objectName: "loginSiteCodeInfoLink"
                    Layout.topMargin: 12
                    Layout.alignment: Qt.AlignLeft
                    flat: true
                    text: Messages.siteCodeInfoLink
                    onClicked: login.showSiteCodeInfo()
                }
                TvButtonFocusTheme {
                    Layout.topMargin: 24
                    Layout.fillWidth: true
                    implicitWidth: 0
                    implicitHeight: 56
                    focus: login.tv

                    DialogActionButton {
                        objectName: "loginSiteCodeConfirm"
                        width: parent.width
                        height: 56
                        kind: DialogButtonKind.Filled
                        label: login.confirmingSiteCode ? "" : Messages.siteCodeConfirm
                        icon.name: login.confirmingSiteCode ? "" : "emblem-ok"
                        font.pixelSize: 18
                        enabled: !login.confirmingSiteCode
                        focus: login.tv
                        onClicked: login.confirmSiteCode()

                        BusyIndicator {
                            objectName: "loginSiteCodeSpinner"
                            visible: login.confirmingSiteCode
                            running: visible
                            width: 20
                            height: 20
                            anchors.centerIn: parent
                        }
                    }
                }
                Loader {
                    Layout.fillWidth: true
                    active: login.showRepair
                    visible: active
                    sourceComponent: repairButton
                }
            }
        }
    }

    Component {
        id: overlayCard

        // The layer's Loader builds the card inside this page's scope.
        LoginBlockingOverlayCard {
            mode: "processing"
            tv: login.tv
        }
    }

    // qmllint enable unqualified

    BlockingOverlayLayer {
        objectName: "loginBlockingOverlay"
        anchors.fill: parent
        mode: login.loading ? "processing" : ""
        card: overlayCard
    }
}
