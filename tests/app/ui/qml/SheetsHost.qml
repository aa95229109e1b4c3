import QtQuick
import Qirvo.Ui

// A navigator drawn at full scale over nothing else.
Item {
    id: host

    required property Navigator navigator

    NavigatorView {
        anchors.fill: parent
        navigator: host.navigator
    }
}
