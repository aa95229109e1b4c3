import QtQuick
import Qirvo.Ui

// The page view of the home page: one page per destination side by side,
// moved only by the shell (300 ms on the ease-out (0, 0, 0.58, 1), or a jump).
// Pages are found by their label, so showing or hiding a destination keeps
// the others' pages.
Item {
    id: pages

    required property HomeShellModel shell
    // Mobile: every page in a navigator of its own.
    property bool ownNavigators: false
    property real position: shell.pageIndex

    objectName: "homePages"
    clip: true

    Connections {
        target: pages.shell
        function onPageIndexChanged() {
            slide.stop();
            if (pages.shell.animated) {
                slide.to = pages.shell.pageIndex;
                slide.start();
            } else {
                pages.position = pages.shell.pageIndex;
            }
        }
    }

    NumberAnimation {
        id: slide
        target: pages
        property: "position"
        duration: 300
        easing.type: Easing.Bezier
        easing.bezierCurve: [0.0, 0.0, 0.58, 1.0, 1.0, 1.0]
    }

    Repeater {
        model: pages.shell.destinations
        delegate: KeepAlivePage {
            width: pages.width
            height: pages.height
            position: pages.position
            shell: pages.shell
            ownNavigator: pages.ownNavigators
        }
    }
}
