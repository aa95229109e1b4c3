import QtQuick
import QtTest
import Qirvo.Ui

Item {
    id: root
    width: 400
    height: 300

    UiScaleWrapper {
        id: wrapper
        anchors.fill: parent
        uiScale: 0.875

        Rectangle {
            id: page
            color: "red"
            Rectangle {
                x: 200
                y: 100
                width: 20
                height: 20
                color: "blue"
            }
            // Right-bottom corner marker: where the laid-out size ends.
            Rectangle {
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                width: 8
                height: 8
                color: "lime"
            }
        }
    }

    TestCase {
        name: "UiScaleWrapper"
        when: windowShown

        function probe(x, y) {
            const image = grabImage(root);
            return image.pixel(x, y);
        }

        function test_drawsTheChildReducedFromTheTopLeft() {
            wrapper.uiScale = 0.875;
            waitForRendering(root);
            compare(page.width, 400 / 0.875);
            compare(page.height, 300 / 0.875);
            // The square at (200, 100) lands at (175, 87.5) and ends at 192.5.
            verify(Qt.colorEqual(probe(180, 92), Qt.rgba(0, 0, 1, 1)), "pixel at 180, 92: " + probe(180, 92));
            verify(Qt.colorEqual(probe(196, 92), Qt.rgba(1, 0, 0, 1)), "pixel at 196, 92: " + probe(196, 92));
            // The child fills the wrapper exactly: its corner marker is at the corner.
            verify(Qt.colorEqual(probe(397, 297), Qt.rgba(0, 1, 0, 1)), "pixel at 397, 297: " + probe(397, 297));
        }

        function test_fullScaleDrawsTheChildAsItIs() {
            wrapper.uiScale = 1.0;
            waitForRendering(root);
            compare(page.width, 400);
            verify(Qt.colorEqual(probe(205, 105), Qt.rgba(0, 0, 1, 1)), "pixel at 205, 105: " + probe(205, 105));
            verify(Qt.colorEqual(probe(196, 105), Qt.rgba(1, 0, 0, 1)), "pixel at 196, 105: " + probe(196, 105));
            verify(Qt.colorEqual(probe(397, 297), Qt.rgba(0, 1, 0, 1)), "pixel at 397, 297: " + probe(397, 297));
        }
    }
}
