import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.Screens

// The counts at the left, the state at the right: Paused, Live or Scroll locked.
Rectangle {
    id: bar

    property string countText
    property int status: LogStatus.Live

    objectName: "logsStatusBar"
    implicitHeight: Math.max(counts.implicitHeight, state.implicitHeight) + 12
    color: Qt.alpha(ColorScheme.color("surfaceContainer"), 0.5)

    Label {
        id: counts
        objectName: "logsCount"
        anchors { left: parent.left; leftMargin: 12; verticalCenter: parent.verticalCenter }
        text: bar.countText
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: ColorScheme.color("onSurfaceVariant")
    }

    Row {
        id: state
        objectName: "logsState"
        anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
        spacing: 4
        readonly property color tone: bar.status === LogStatus.Paused ? "#FF9800"
                                    : bar.status === LogStatus.Live ? "#4CAF50" : ColorScheme.color("primary")
        Label {
            anchors.verticalCenter: parent.verticalCenter
            font.family: Icons.family
            font.pixelSize: bar.status === LogStatus.Live ? 10 : 14
            text: bar.status === LogStatus.Paused ? "pause_circle_filled"
                : bar.status === LogStatus.Live ? "fiber_manual_record" : "lock"
            color: state.tone
        }
        Label {
            objectName: "logsStateText"
            anchors.verticalCenter: parent.verticalCenter
            text: bar.status === LogStatus.Paused ? "Paused" : bar.status === LogStatus.Live ? "Live" : "Scroll locked"
            font.pixelSize: 12
            color: state.tone
        }
    }
}
