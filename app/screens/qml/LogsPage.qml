import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.L10n
import Qirvo.Screens

// The log viewer: the status bar, a divider and the lines, 20 high each,
// never wrapped, scrolling both ways.
CommonScaffold {
    id: page

    property Route route
    readonly property alias model: logs

    objectName: "logsPage"
    title: Messages.logs
    searchable: true
    onSearch: text => logs.applySearch(text)

    LogsPageModel {
        id: logs
        onScrollToEndRequested: list.scrollToEnd()
    }

    actions: [
        ToolButton {
            objectName: "openLogFolder"
            font.family: Icons.family
            font.pixelSize: 22
            text: "folder_open"
            ToolTip.visible: hovered
            ToolTip.text: Messages.openLogFolder
            onClicked: logs.openLogFolder()
        },
        ToolButton {
            objectName: "togglePause"
            font.family: Icons.family
            font.pixelSize: 22
            text: logs.paused ? "play_arrow" : "stop"
            ToolTip.visible: hovered
            ToolTip.text: logs.paused ? Messages.start : Messages.stop
            onClicked: logs.togglePause()
        },
        ToolButton {
            objectName: "exportLogs"
            font.family: Icons.family
            font.pixelSize: 22
            text: "file_upload"
            ToolTip.visible: hovered
            ToolTip.text: Messages.exportLogs
            onClicked: logs.exportLogs()
        },
        ToolButton {
            objectName: "clearLogs"
            font.family: Icons.family
            font.pixelSize: 22
            text: "delete_sweep"
            ToolTip.visible: hovered
            ToolTip.text: Messages.clearData
            onClicked: logs.clearLogs()
        }
    ]

    Item {
        anchors.fill: parent

        LogsStatusBar {
            id: statusBar
            anchors { left: parent.left; right: parent.right; top: parent.top }
            countText: logs.statusText
            status: logs.status
        }
        Rectangle {
            id: divider
            anchors { left: parent.left; right: parent.right; top: statusBar.bottom }
            height: 1
            color: ColorScheme.color("outlineVariant")
        }

        Item {
            id: content
            anchors { left: parent.left; right: parent.right; top: divider.bottom; bottom: parent.bottom }

            Column {
                objectName: "logsEmpty"
                visible: logs.shownCount === 0
                anchors.centerIn: parent
                spacing: 16
                Label {
                    anchors.horizontalCenter: parent.horizontalCenter
                    font.family: Icons.family
                    font.pixelSize: 64
                    text: "article"
                    color: ColorScheme.color("onSurfaceVariant")
                    opacity: 0.3
                }
                Label {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: Messages.noData
                    color: ColorScheme.color("onSurfaceVariant")
                }
            }

            ListView {
                id: list
                objectName: "logLines"
                visible: logs.shownCount > 0
                anchors.fill: parent
                clip: true
                model: logs.lines
                reuseItems: true
                boundsBehavior: Flickable.StopAtBounds
                flickableDirection: Flickable.HorizontalAndVerticalFlick
                contentWidth: Math.max(width, logs.contentWidth)
                ScrollBar.vertical: ScrollBar {}
                ScrollBar.horizontal: ScrollBar {}

                readonly property real maxY: Math.max(0, contentHeight - height) + originY
                onContentYChanged: logs.scrolled(contentY, maxY)
                function scrollToEnd() {
                    toEnd.to = list.maxY;
                    toEnd.restart();
                }
                NumberAnimation {
                    id: toEnd
                    target: list
                    property: "contentY"
                    duration: 100
                    easing.type: Easing.Bezier
                    easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
                }

                // The role is not named "text": a required property of that
                // name would hide the Text's own, and nothing would be drawn.
                delegate: Text {
                    required property string line
                    required property int tone
                    text: line
                    width: ListView.view.contentWidth
                    height: 20
                    leftPadding: 12
                    rightPadding: 12
                    verticalAlignment: Text.AlignVCenter
                    textFormat: Text.PlainText
                    wrapMode: Text.NoWrap
                    clip: false
                    elide: Text.ElideNone
                    font: logs.lineFont
                    color: tone === LogTone.Error ? ColorScheme.color("error")
                         : tone === LogTone.Warning ? "#FF9800"
                         : Qt.alpha(ColorScheme.color("onSurface"), tone === LogTone.Info ? 0.85 : 0.5)
                }
            }

            RoundButton {
                objectName: "logs_scroll_bottom"
                visible: logs.showScrollButton && logs.shownCount > 0
                anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom; bottomMargin: 8 }
                font.family: Icons.family
                font.pixelSize: 20
                text: "arrow_downward"
                onClicked: logs.followEnd()
            }
        }
    }
}
