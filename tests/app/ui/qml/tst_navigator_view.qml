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
        name: "NavigatorView"
        when: windowShown

        function initTestCase() {
            root.Window.window.requestActivate();
            tryCompare(root.Window.window, "active", true);
            nav.pushPage(Qt.resolvedUrl("TestPage.qml"));
        }

        function init() {
            nav.popUntilFirst();
            tryCompare(nav, "depth", 1);
            view.forceActiveFocus();
        }

        function boxOf(route) {
            let found = null;
            tryVerify(() => {
                found = findChild(view, "testBox");
                return found !== null && found.route === route;
            });
            return found;
        }

        function test_aBarrierTapClosesADialog() {
            const route = nav.pushDialog(Qt.resolvedUrl("TestBox.qml"));
            boxOf(route);
            mouseClick(view, 5, 5);
            tryCompare(nav, "depth", 1);
        }

        function test_aNonDismissibleBarrierIgnoresTaps() {
            const route = nav.pushDialog(Qt.resolvedUrl("TestBox.qml"), {}, false, true);
            boxOf(route);
            mouseClick(view, 5, 5);
            wait(50);
            compare(nav.depth, 2);
            keyClick(Qt.Key_Escape);
            tryCompare(nav, "depth", 1);
        }

        function test_escapeIsRefusedWhenTheDialogCannotPop() {
            const route = nav.pushDialog(Qt.resolvedUrl("TestBox.qml"), {}, true, false);
            const box = boxOf(route);
            keyClick(Qt.Key_Escape);
            wait(50);
            compare(nav.depth, 2);
            mouseClick(box);
            tryCompare(nav, "depth", 1);
        }

        function test_contentFindsItsNavigatorAndTheDialogIsCentred() {
            const route = nav.pushDialog(Qt.resolvedUrl("TestBox.qml"));
            const box = boxOf(route);
            compare(box.nearest, nav);
            tryCompare(box.parent, "opacity", 1);
            const centre = box.mapToItem(view, box.width / 2, box.height / 2);
            fuzzyCompare(centre.x, view.width / 2, 1);
            fuzzyCompare(centre.y, view.height / 2, 1);
            compare(nav.blurRow, 1);
        }

        // The colour the blur shows beside the dialog, clear of its box.
        function shownBeside() {
            const c = grabImage(view).pixel(5, 5);
            return c.r > c.g && c.r > c.b ? "red" : (c.g > c.b ? "green" : "blue");
        }

        function test_theBlurShowsASnapshotTakenOnOpenAndOnResize() {
            const page = findChild(view, "testPage");
            const snapshot = findChild(view, "dialogBlurSnapshot");
            verify(page !== null && snapshot !== null);
            page.color = "#d02020";
            let route = nav.pushDialog(Qt.resolvedUrl("TestBox.qml"));
            tryCompare(boxOf(route).parent, "opacity", 1);
            compare(snapshot.live, false);
            tryVerify(() => shownBeside() === "red", 5000, "the snapshot is taken when the dialog opens");
            // The page changes under the open dialog: the blur keeps the snapshot.
            page.color = "#20b020";
            waitForRendering(view);
            compare(shownBeside(), "red");
            root.width = 380;
            tryVerify(() => shownBeside() === "green", 5000, "a new size takes a new snapshot");

            // Closed, the page is drawn itself again, and the next dialog takes a new snapshot.
            nav.popUntilFirst();
            tryCompare(nav, "depth", 1);
            page.color = "#2020d0";
            tryVerify(() => shownBeside() === "blue", 5000, "the page is drawn again once the dialog has gone");
            route = nav.pushDialog(Qt.resolvedUrl("TestBox.qml"));
            tryCompare(boxOf(route).parent, "opacity", 1);
            tryVerify(() => shownBeside() === "blue", 5000);
            page.color = "#d02020";
            waitForRendering(view);
            compare(shownBeside(), "blue");
            nav.popUntilFirst();
            tryCompare(nav, "depth", 1);
            page.color = "#2060c0";
            root.width = 400;
        }
    }
}
