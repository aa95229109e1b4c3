import QtQuick
import Qirvo.Ui

// An anchor (the target) that opens a small popup next to itself. The target
// component gets this item as `box` and calls box.open() or box.open(offset).
Item {
    id: box

    property Component target
    property url popup
    readonly property bool isOpen: popupModel.isOpen
    readonly property point position: popupModel.position

    objectName: "popupBox"
    implicitWidth: anchorLoader.implicitWidth
    implicitHeight: anchorLoader.implicitHeight

    function open(offset) {
        popupModel.open(offset === undefined ? Qt.point(0, 0) : offset);
    }

    onXChanged: popupModel.anchorLaidOut()
    onYChanged: popupModel.anchorLaidOut()
    onWidthChanged: popupModel.anchorLaidOut()

    PopupBoxModel {
        id: popupModel
        anchor: box
        popup: box.popup
    }

    Connections {
        target: box.Window.window
        function onWidthChanged() { popupModel.anchorLaidOut(); }
        function onHeightChanged() { popupModel.anchorLaidOut(); }
    }

    Loader {
        id: anchorLoader
        anchors.fill: parent
        sourceComponent: box.target
        property Item box: box
    }
}
