import QtQuick
import Qirvo.Ui

// Sheet content framed by the scaffold, as sheet builders write it.
AdaptiveSheetScaffold {
    title: "Sheet"
    Rectangle {
        width: 400
        height: 100
        color: "#00ff00"
    }
}
