import QtQuick
import Qirvo.Ui

// A page framed by the common scaffold, as the plugins and Other pages are.
CommonScaffold {
    property Route route

    objectName: "scaffoldPage"
    title: "Scaffold"
}
