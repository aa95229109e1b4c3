import QtQuick
import Qirvo.Ui

// A navigator drawn over nothing else, for the shell's dialogs.
Item {
    id: host

    required property Navigator navigator

    NavigatorView {
        anchors.fill: parent
        navigator: host.navigator
    }
}
