import QtQuick
import Qirvo.Ui

// A destination whose page its subsystem has not supplied yet: its frame and title.
CommonScaffold {
    property Route route

    objectName: "stubPage:" + title
}
