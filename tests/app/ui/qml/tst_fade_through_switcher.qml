import QtQuick
import QtTest
import Qirvo.Ui

Item {
    width: 200
    height: 100

    Component { id: small; Rectangle { objectName: "small"; implicitWidth: 20; implicitHeight: 10; color: "red" } }
    Component { id: large; Rectangle { objectName: "large"; implicitWidth: 60; implicitHeight: 30; color: "blue" } }

    FadeThroughSwitcher {
        id: switcher
        child: small
    }

    TestCase {
        name: "FadeThroughSwitcher"
        when: windowShown

        function test_aNewChildFadesThroughAndTheOldOneGoes() {
            compare(switcher.implicitWidth, 20);
            switcher.child = large;
            compare(switcher.implicitWidth, 60, "sized to the larger while both show");
            verify(findChild(switcher, "small") !== null);
            tryCompare(switcher, "progress", 1);
            tryVerify(() => findChild(switcher, "small") === null, 5000, "the outgoing child is gone");
            const shown = findChild(switcher, "large");
            compare(shown.parent.opacity, 1);
            compare(shown.parent.scale, 1);
            compare(switcher.implicitWidth, 60);
        }
    }
}
