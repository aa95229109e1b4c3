import QtQuick
import QtTest
import Qirvo.Ui

Item {
    id: root
    width: 400
    height: 300

    property int taps: 0
    property int keys: 0

    FocusScope {
        id: below
        anchors.fill: parent
        focus: true
        Keys.onPressed: root.keys += 1
        MouseArea {
            anchors.fill: parent
            onClicked: root.taps += 1
        }
    }

    property int cardKeys: 0

    Component {
        id: card
        Rectangle {
            objectName: "loginCard"
            width: 120
            height: 80
            color: "white"
            focus: true
            // Like the login tip: Escape is the card's, the rest is not.
            Keys.onEscapePressed: root.cardKeys += 1
        }
    }

    BlockingOverlayLayer {
        id: layer
        anchors.fill: parent
        card: card
    }

    TestCase {
        name: "BlockingOverlayLayer"
        when: windowShown

        function init() {
            layer.mode = "";
            below.forceActiveFocus();
            root.taps = 0;
            root.keys = 0;
            root.cardKeys = 0;
        }

        function test_withoutAModeItIsEmptyAndLetsEverythingThrough() {
            verify(!layer.visible);
            mouseClick(root, 20, 20);
            keyClick(Qt.Key_A);
            compare(root.taps, 1);
            compare(root.keys, 1);
        }

        function test_withAModeItSwallowsTapsAndKeysAndCentresTheCard() {
            layer.mode = "processing";
            tryVerify(() => layer.activeFocus);
            mouseClick(root, 20, 20);
            mouseClick(root, 200, 150);
            keyClick(Qt.Key_A);
            keyClick(Qt.Key_Escape);
            compare(root.taps, 0, "the barrier is not dismissible and nothing below is hit");
            compare(root.keys, 0);
            compare(root.cardKeys, 1, "the card's own key reaches it");
            verify(layer.visible, "a tap does not dismiss it");
            const c = findChild(layer, "loginCard");
            verify(c);
            const at = c.mapToItem(root, 0, 0);
            compare(at.x, 140);
            compare(at.y, 110);
            waitForRendering(root);
            const shot = grabImage(root);
            // Black at alpha 138 over the white window: 255 * (1 - 138 / 255) = 117.
            const grey = shot.red(10, 10);
            verify(Math.abs(grey - 117) <= 2 && shot.green(10, 10) === grey, "the barrier: " + shot.pixel(10, 10));
        }
    }
}
