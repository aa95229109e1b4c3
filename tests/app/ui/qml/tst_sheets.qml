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
    }

    TestCase {
        name: "Sheets"
        when: windowShown

        function initTestCase() {
            nav.pushPage(Qt.resolvedUrl("TestPage.qml"));
        }

        function boxRect() {
            const box = findChild(view, "testBox");
            if (!box)
                return null;
            const at = box.mapToItem(view, 0, 0);
            return Qt.rect(at.x, at.y, box.width, box.height);
        }

        function near(a, b) { return Math.abs(a - b) < 1; }

        function test_aSideSheetSlidesInFromTheRightEdgeAtFullHeight() {
            const route = nav.pushSideSheet(Qt.resolvedUrl("TestBox.qml"), { fill: "red" });
            compare(route.kind, RouteKind.SideSheet);
            compare(route.exitDuration, 200);
            tryVerify(() => boxRect() !== null);
            // Part of the way in, it is still right of its place.
            tryVerify(() => { const r = boxRect(); return r.x > 200 && r.x < 400; });
            tryVerify(() => { const r = boxRect(); return near(r.x, 200) && near(r.y, 0) && near(r.height, 300); });
            waitForRendering(view);
            const shot = grabImage(view);
            verify(Qt.colorEqual(shot.pixel(300, 150), "red"), "the sheet at the right: " + shot.pixel(300, 150));
            verify(!Qt.colorEqual(shot.pixel(150, 150), "red"), "the page under the barrier at the left");
            const barrier = findChild(view, "route:" + route.key).children[0];
            compare(barrier.color, Qt.rgba(0, 0, 0, 138 / 255));
            // A barrier tap dismisses it; it leaves to the right.
            mouseClick(view, 20, 150);
            tryVerify(() => { const r = boxRect(); return r === null || r.x > 210; });
            tryCompare(nav, "depth", 1);
        }

        function test_aBottomSheetRisesFromTheBottomAtFullWidth() {
            const route = nav.pushBottomSheet(Qt.resolvedUrl("TestBox.qml"), { fill: "red" });
            compare(route.kind, RouteKind.BottomSheet);
            tryVerify(() => boxRect() !== null);
            tryVerify(() => { const r = boxRect(); return near(r.y, 200) && near(r.x, 0) && near(r.width, 400); });
            verify(nav.maybePop());
            tryCompare(nav, "depth", 1);
        }
    }
}
