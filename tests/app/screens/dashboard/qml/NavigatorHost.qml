import QtQuick
import Qirvo.Ui

// A navigator drawn over the whole window, as the shell draws its root one:
// the page is pushed on it, so the chip's menu has a navigator to open on.
Item {
    id: host

    required property Navigator navigator

    NavigatorView {
        anchors.fill: parent
        navigator: host.navigator
    }
}
