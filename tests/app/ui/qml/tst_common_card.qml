import QtQuick
import QtTest
import Qirvo.Ui

Item {
    width: 300
    height: 200

    CommonCard {
        id: inert
        x: 10
        y: 10
        width: 120
        height: 60
        Rectangle { width: 10; height: 10 }
    }
    CommonCard {
        id: live
        x: 150
        y: 10
        width: 120
        height: 60
        interactive: true
    }
    SignalSpy { id: inertTaps; target: inert; signalName: "activated" }
    SignalSpy { id: liveTaps; target: live; signalName: "activated" }

    TestCase {
        name: "CommonCard"
        when: windowShown

        function initTestCase() {
            inert.Window.window.requestActivate();
            tryCompare(inert.Window.window, "active", true);
        }

        function init() {
            inertTaps.clear();
            liveTaps.clear();
            live.selected = false;
        }

        function test_anInertCardIgnoresTapsAndKeysAndDrawsAtRest() {
            const surface = findChild(inert, "commonCardSurface");
            const rest = surface.border.color;
            mouseMove(inert, 20, 20);
            mouseClick(inert, 20, 20);
            inert.forceActiveFocus(Qt.TabFocusReason);
            keyClick(Qt.Key_Space);
            keyClick(Qt.Key_Return);
            compare(inertTaps.count, 0);
            compare(surface.border.color, rest, "no hover colour without an action");
            compare(surface.border.width, 1);
        }

        function test_aFocusedPlainCardHasTheThreePointBorderSelectedOrNot() {
            const surface = findChild(live, "commonCardSurface");
            for (const selected of [false, true]) {
                live.selected = selected;
                live.forceActiveFocus(Qt.TabFocusReason);
                tryCompare(surface.border, "width", 3);
                compare(surface.border.color, ColorScheme.color("primary"));
                inert.forceActiveFocus(Qt.TabFocusReason);
                tryCompare(surface.border, "width", 1);
            }
        }

        function test_aLiveCardTakesTaps() {
            mouseClick(live, 20, 20);
            compare(liveTaps.count, 1);
        }
    }
}
