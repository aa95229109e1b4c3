import QtQuick
import QtTest
import Qirvo.Ui

Item {
    width: 200
    height: 100

    SlideInSwitcher {
        id: switcher
        width: 80
        height: 20
        key: "120 ms"
        owner: "G.HK"
        Rectangle { objectName: "label"; width: 40; height: 16; color: "green" }
    }

    TestCase {
        name: "SlideInSwitcher"
        when: windowShown

        function test_aNewValueSlidesInAndAnotherOwnerDoesNot() {
            const content = findChild(switcher, "slideInContent");
            compare(content.x, 40, "at the top-right corner");
            compare(switcher.progress, 1);
            switcher.key = "80 ms";
            verify(switcher.switching, "a new value of the same item slides in");
            verify(content.opacity < 1);
            tryVerify(() => !switcher.switching, 2000, "the slide ends");
            // The animation's last step may land a hair short of its end value.
            fuzzyCompare(content.x, 40, 0.01);
            fuzzyCompare(content.opacity, 1, 0.001);

            // A pooled delegate shown for another item takes its value at rest.
            switcher.owner = "G.JP";
            switcher.key = "300 ms";
            verify(!switcher.switching);
            compare(switcher.progress, 1);
        }
    }
}
