import QtQuick
import Qirvo.Ui

// Shows `child`. When it changes, the outgoing child fades out over the first
// 35 % of 300 ms and the incoming one fades in over the rest while growing
// from 0.92 (the Material fade-through pattern), both stacked at the top-right
// corner; the switcher is as large as the larger one and clipped to it.
Item {
    id: switcher

    property Component child
    // 0 to 1 over one switch; 1 at rest.
    property real progress: 1
    property bool incomingIsFirst: true
    readonly property real outgoingOpacity: Math.max(0, 1 - progress / 0.35)
    readonly property real incomingOpacity: progress < 0.35 ? 0 : (progress - 0.35) / 0.65
    readonly property real incomingScale: 0.92 + 0.08 * Curves.at(Curves.decelerate, progress)

    objectName: "fadeThroughSwitcher"
    clip: true
    implicitWidth: Math.max(first.implicitWidth, second.implicitWidth)
    implicitHeight: Math.max(first.implicitHeight, second.implicitHeight)

    Component.onCompleted: first.sourceComponent = child
    onChildChanged: {
        if (!first.sourceComponent && !second.sourceComponent)
            return;
        const incoming = incomingIsFirst ? second : first;
        incoming.sourceComponent = child;
        incomingIsFirst = !incomingIsFirst;
        fade.restart();
    }

    NumberAnimation {
        id: fade
        target: switcher
        property: "progress"
        from: 0
        to: 1
        duration: 300
        onFinished: (switcher.incomingIsFirst ? second : first).sourceComponent = null
    }

    Loader {
        id: first
        objectName: "fadeThroughFirst"
        anchors { top: parent.top; right: parent.right }
        transformOrigin: Item.TopRight
        opacity: switcher.incomingIsFirst ? switcher.incomingOpacity : switcher.outgoingOpacity
        scale: switcher.incomingIsFirst ? switcher.incomingScale : 1
    }

    Loader {
        id: second
        objectName: "fadeThroughSecond"
        anchors { top: parent.top; right: parent.right }
        transformOrigin: Item.TopRight
        opacity: switcher.incomingIsFirst ? switcher.outgoingOpacity : switcher.incomingOpacity
        scale: switcher.incomingIsFirst ? 1 : switcher.incomingScale
    }
}
