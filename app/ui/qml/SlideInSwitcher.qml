import QtQuick
import Qirvo.Ui

// Shows its content at the top-right corner; when `key` changes, the content
// slides in anew from the right while fading in, over 300 ms. A new `owner`
// (a pooled delegate shown for another item) takes its key without motion, so
// only a new value of the same item moves.
Item {
    id: switcher

    property var key
    property var owner
    default property alias content: holder.data
    // 0 to 1 over one switch; 1 at rest.
    property real progress: 1
    readonly property bool switching: slide.running

    property var shownKey
    property bool primed: false
    // Set while a new owner takes its values (cleared after this turn of the event loop).
    property bool rebinding: false

    objectName: "slideInSwitcher"
    implicitWidth: holder.width
    implicitHeight: holder.height

    onOwnerChanged: {
        if (!primed)
            return;
        slide.stop();
        progress = 1;
        rebinding = true;
        settle.restart();
    }
    onKeyChanged: {
        if (primed && !rebinding && key !== shownKey)
            slide.restart();
        shownKey = key;
    }
    Component.onCompleted: {
        shownKey = key;
        primed = true;
    }

    Timer {
        id: settle
        interval: 0
        onTriggered: switcher.rebinding = false
    }

    NumberAnimation {
        id: slide
        target: switcher
        property: "progress"
        from: 0
        to: 1
        duration: 300
        easing.type: Easing.BezierSpline
        easing.bezierCurve: Curves.decelerate
    }

    Item {
        id: holder
        objectName: "slideInContent"
        // Stacked at the top-right corner.
        width: childrenRect.width
        height: childrenRect.height
        x: switcher.width - width + (1 - switcher.progress) * Math.min(24, Math.max(switcher.width, width) / 2)
        opacity: switcher.progress
    }
}
