import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// A short floating notice at the bottom of its parent for 1.5 s: 300 wide, 16
// from the left and the bottom on a wide screen; else across the width with
// 16 on each side.
Rectangle {
    id: notice

    property bool wide: true
    property string text
    readonly property int duration: 1500

    function show(message) {
        notice.text = message;
        notice.visible = true;
        hide.restart();
    }

    objectName: "ruleNotice"
    visible: false
    z: 20
    x: 16
    width: wide ? 300 : parent.width - 32
    height: label.implicitHeight + 24
    anchors.bottom: parent.bottom
    anchors.bottomMargin: 16
    radius: 8
    color: ColorScheme.color("error")

    Label {
        id: label
        objectName: "ruleNoticeText"
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 12 }
        text: notice.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: ColorScheme.color("onError")
    }
    Timer {
        id: hide
        interval: notice.duration
        onTriggered: notice.visible = false
    }
}
