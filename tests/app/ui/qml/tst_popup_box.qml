import QtQuick
import QtTest
import Qirvo.Ui

Item {
    id: root
    width: 400
    height: 300

    Navigator { id: nav }

    NavigatorView {
        id: view
        anchors.fill: parent
        navigator: nav

        PopupBoxView {
            id: popupBox
            x: 300
            y: 40
            width: 40
            height: 30
            popup: Qt.resolvedUrl("TestBox.qml")
            target: Component {
                Rectangle {
                    objectName: "anchorButton"
                    color: "green"
                }
            }
        }
    }

    TestCase {
        name: "PopupBox"
        when: windowShown

        function initTestCase() {
            nav.pushPage(Qt.resolvedUrl("TestPage.qml"));
        }

        function test_opensNextToItsAnchorAndClosesOnABarrierTap() {
            compare(popupBox.isOpen, false);
            compare(popupBox.position, Qt.point(0, 0));
            popupBox.open(Qt.point(0, 4));
            compare(popupBox.isOpen, true);
            compare(popupBox.position, Qt.point(300, 44));
            compare(nav.depth, 2);
            tryVerify(() => findChild(view, "testBox") !== null);
            const box = findChild(view, "testBox");
            // Its top-right corner at the point moved by (48, -8).
            tryVerify(() => {
                const corner = box.mapToItem(view, box.width, 0);
                return Math.abs(corner.x - 348) < 1 && Math.abs(corner.y - 36) < 1;
            });
            mouseClick(view, 390, 290);
            tryCompare(popupBox, "isOpen", false);
            compare(nav.depth, 1);
        }
    }
}
