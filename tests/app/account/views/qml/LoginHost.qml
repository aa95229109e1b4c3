import QtQuick
import Qirvo.Ui

// A navigator drawn over nothing else, for the login page and what it opens.
Item {
    id: host

    required property Navigator navigator

    NavigatorView {
        anchors.fill: parent
        navigator: host.navigator
    }
}
