import QtQuick
import Qirvo.Ui

// A modal layer over the login page while a login runs: it takes the focus
// and every tap, and centres the card its caller gives. Without a mode it is
// empty and takes no space.
FocusScope {
    id: layer

    // A LoginBlockingOverlayMode name, or "" for none.
    property string mode: ""
    property Component card

    readonly property bool active: mode !== ""

    objectName: "blockingOverlayLayer"
    visible: active
    focus: active
    onActiveChanged: if (active) forceActiveFocus()

    // What the card leaves (it has the focus, below) stops here.
    Keys.onPressed: event => { event.accepted = true; }

    Rectangle {
        objectName: "blockingBarrier"
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 138 / 255)
    }

    // Taps, wheel and hover stop here; the barrier is not dismissible.
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => { wheel.accepted = true; }
    }

    // The card gets the layer's focus, so the keys it handles (a close key)
    // reach it first.
    Loader {
        objectName: "blockingCardLoader"
        anchors.centerIn: parent
        focus: true
        active: layer.active && layer.card !== null
        sourceComponent: layer.card
    }
}
