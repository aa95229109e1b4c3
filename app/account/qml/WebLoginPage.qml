import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qirvo.Ui
import Qirvo.L10n
import Qirvo.Account

// The embedded web login page: the app bar, the web view (a spinner until it
// is ready), the progress bar, the failure view, and the blocking overlay.
WebLoginPageHost {
    id: host

    readonly property WebLoginPageState state: host.page
    readonly property bool blocked: state !== null && state.inputBlocked
    readonly property string overlayModeName: state === null || state.overlayMode < 0 ? ""
        : (state.overlayMode === 0 ? "processing" : "waitingExternalBrowser")
    // The app-bar button the remote's focus is on; -1 for none.
    readonly property int tvAppBarFocus: state !== null && state.isTV && state.focusArea === 0 ? state.appBarIndex : -1

    objectName: "webLoginPage"
    glue: webView

    Rectangle {
        anchors.fill: parent
        color: ColorScheme.color("surface")
    }

    Item {
        id: scaffold

        anchors.fill: parent
        enabled: !host.blocked

        ToolBar {
            id: bar

            objectName: "webLoginAppBar"
            width: parent.width
            height: 56

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 4
                anchors.rightMargin: 4
                spacing: 4

                ToolButton {
                    objectName: "webLoginBack"
                    icon.name: "go-previous"
                    enabled: host.state === null || host.state.canGoBack
                    focusPolicy: host.state !== null && host.state.isTV ? Qt.NoFocus : Qt.StrongFocus
                    onClicked: {
                        if (host.state)
                            host.state.focusAppBar(0);
                        host.Nav.navigator.maybePop();
                    }
                    // The remote's focus on this button.
                    Rectangle {
                        objectName: "webLoginBackFocus"
                        anchors.fill: parent
                        radius: 8
                        color: "transparent"
                        border.width: 3
                        border.color: ColorScheme.color("primary")
                        visible: host.tvAppBarFocus === 0
                    }
                }
                Label {
                    objectName: "webLoginTitle"
                    Layout.fillWidth: true
                    text: host.state ? host.state.displayTitle : Messages.loginAccount
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 18
                }
                ToolButton {
                    objectName: "webLoginRefreshAction"
                    visible: host.state !== null && host.state.ready
                    icon.name: "view-refresh"
                    focusPolicy: host.state !== null && host.state.isTV ? Qt.NoFocus : Qt.StrongFocus
                    onClicked: {
                        host.state.focusAppBar(1);
                        host.state.refreshPressed();
                    }
                    // The remote's focus on this button.
                    Rectangle {
                        objectName: "webLoginRefreshFocus"
                        anchors.fill: parent
                        radius: 8
                        color: "transparent"
                        border.width: 3
                        border.color: ColorScheme.color("primary")
                        visible: host.tvAppBarFocus === 1
                    }
                }
                ToolButton {
                    objectName: "webLoginSystemBrowserAction"
                    icon.name: "internet-web-browser"
                    ToolTip.visible: hovered
                    ToolTip.text: Messages.webLoginOpenInSystemBrowser
                    // An icon without text: screen readers take the tool tip's.
                    Accessible.name: Messages.webLoginOpenInSystemBrowser
                    focusPolicy: host.state !== null && host.state.isTV ? Qt.NoFocus : Qt.StrongFocus
                    onClicked: {
                        if (!host.state)
                            return;
                        host.state.focusAppBar(host.state.ready ? 2 : 1);
                        host.state.systemBrowserPressed();
                    }
                    // The remote's focus on this button.
                    Rectangle {
                        objectName: "webLoginSystemBrowserFocus"
                        anchors.fill: parent
                        radius: 8
                        color: "transparent"
                        border.width: 3
                        border.color: ColorScheme.color("primary")
                        visible: host.tvAppBarFocus === (host.state !== null && host.state.ready ? 2 : 1)
                    }
                }
            }
        }

        Item {
            id: body

            objectName: "webLoginBody"
            anchors.top: bar.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom

            WebLoginWebView {
                id: webView

                anchors.fill: parent
                visible: host.state !== null && host.state.ready
            }
            BusyIndicator {
                objectName: "webLoginSpinner"
                anchors.centerIn: parent
                running: visible
                visible: host.state === null || !host.state.ready
            }
            ProgressBar {
                objectName: "webLoginProgress"
                anchors.top: parent.top
                width: parent.width
                visible: host.state !== null && host.state.loading
                indeterminate: host.state === null || host.state.progress < 1
                from: 0
                to: 100
                value: host.state ? host.state.progress : 0
            }
            WebLoginFailureView {
                anchors.fill: parent
                visible: host.state !== null && host.state.hasError
                state: host.state
            }
        }
    }

    Component {
        id: overlayCard

        // The layer's Loader builds the card inside this page's scope.
        // qmllint disable unqualified
        LoginBlockingOverlayCard {
            mode: host.overlayModeName
            closable: host.overlayModeName === "waitingExternalBrowser"
            tv: host.state !== null && host.state.isTV
            onCloseRequested: host.state.closePressed()
        }
        // qmllint enable unqualified
    }

    BlockingOverlayLayer {
        anchors.fill: parent
        mode: host.overlayModeName
        card: overlayCard
    }
}
