import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import Qirvo.Ui

// One message card: enters from below (height, offset, blur and opacity on
// the toast's 260 ms controller), runs its entrance back while it leaves, and
// can be swiped away sideways.
Item {
    id: card

    required property string messageId
    required property string text
    required property int repeatCount
    required property bool removing
    required property bool showProgress
    required property var progress
    property real maxWidth: 520
    // Called with the id: the close button, a completed swipe.
    signal closeRequested(string id)
    signal swiped(string id)

    // Where the entrance stands, 0 to 1 (a fixed value draws one moment of it).
    property real t: entrance.value
    readonly property real heightFactor: removing ? t : Curves.at([0.645, 0.045, 0.355, 1.0], Math.min(1, t / 0.7))
    readonly property real shownOpacity: removing ? t : Curves.at([0.215, 0.61, 0.355, 1.0], Math.max(0, (t - 0.2) / 0.8))

    objectName: "messageCard:" + messageId
    width: Math.min(maxWidth, body.implicitWidth)
    height: body.implicitHeight * heightFactor
    opacity: shownOpacity
    clip: heightFactor < 1

    ToastEntrance {
        id: entrance
        leaving: card.removing
    }

    Rectangle {
        id: body
        objectName: "messageCardBody"
        width: card.width
        implicitWidth: Math.min(card.maxWidth, row.implicitWidth + 28)
        implicitHeight: row.implicitHeight + 20
        height: implicitHeight
        y: 28 * (1 - card.t)
        x: swipe.offset
        radius: 18
        color: ColorVariants.at(ColorScheme.color("inverseSurface"), 0.92)
        border.width: 1
        border.color: ColorVariants.at(ColorScheme.color("outline"), 0.35)
        // Blurred only while entering or leaving; FastBlur's radius is about
        // twice the sigma, 8 (1 - t).
        layer.enabled: card.t < 1
        layer.effect: FastBlur { radius: 16 * (1 - card.t) }

        Row {
            id: row
            x: 14
            y: 10
            spacing: 10
            Text {
                anchors.verticalCenter: parent.verticalCenter
                font.family: Icons.family
                font.pixelSize: 18
                text: "info"
                color: ColorVariants.at(messageText.color, 0.9)
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                width: Math.min(messageText.implicitWidth, card.maxWidth - 28 - 18 - 32 - 20)
                Text {
                    id: messageText
                    objectName: "messageText"
                    width: parent.width
                    text: card.text
                    textFormat: Text.PlainText
                    color: ColorScheme.color("onInverseSurface")
                    font.pixelSize: 14
                    maximumLineCount: 3
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                }
                ProgressBar {
                    visible: card.showProgress
                    width: parent.width
                    height: 3
                    indeterminate: card.progress === undefined
                    value: card.progress === undefined ? 0 : card.progress
                }
            }
            ToolButton {
                objectName: "messageClose"
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: 32
                implicitHeight: 32
                padding: 0
                font.family: Icons.family
                font.pixelSize: 18
                text: Icons.glyph(0xE16A)
                palette.buttonText: ColorVariants.at(messageText.color, 0.9)
                onClicked: card.closeRequested(card.messageId)
            }
        }

        DragHandler {
            id: swipe
            property real offset: 0
            target: null
            xAxis.enabled: true
            yAxis.enabled: false
            onTranslationChanged: offset = translation.x
            onActiveChanged: {
                if (active)
                    return;
                // Past a third of the width it flies out (200 ms), else it snaps back.
                flyOut.to = Math.abs(offset) > card.width / 3 ? (offset > 0 ? card.width : -card.width) : 0;
                flyOut.start();
            }
        }

        SequentialAnimation {
            id: flyOut
            property alias to: move.to
            NumberAnimation { id: move; target: swipe; property: "offset"; duration: 200 }
            ScriptAction {
                script: if (move.to !== 0) card.swiped(card.messageId)
            }
        }
    }

    AppMessageRepeatBadge {
        visible: card.repeatCount > 1
        count: card.repeatCount
        ring: body.color
        x: body.x + body.width - width + 8
        y: body.y - 8
        enabled: false
    }
}
