import QtQuick
import QtQuick.Controls
import QtTest
import Qirvo.Ui

Item {
    id: root
    width: 1200
    height: 600

    AdaptiveSheetScaffold {
        id: side
        width: 360
        height: 600
        sheetType: "sideSheet"
        title: "Providers"
    }

    AdaptiveSheetScaffold {
        id: sideWithAction
        x: 400
        width: 360
        height: 600
        sheetType: "sideSheet"
        actions: [ ToolButton { objectName: "syncAction"; text: "sync" } ]
    }

    AdaptiveSheetScaffold {
        id: bottom
        x: 800
        width: 400
        sheetType: "bottomSheet"
        Rectangle { width: 400; height: 100; color: "red" }
    }

    TestCase {
        name: "AdaptiveSheetScaffold"
        when: windowShown

        function test_aSideSheetWithoutActionsHasACloseButton() {
            verify(findChild(side, "sheetClose").visible);
            verify(!findChild(side, "sheetBack").visible);
            verify(!findChild(side, "dragHandle").visible);
        }

        function test_anActionReplacesTheCloseButton() {
            verify(!findChild(sideWithAction, "sheetClose").visible);
            verify(findChild(sideWithAction, "syncAction") !== null);
        }

        function test_aBottomSheetHasTheHandleTheBackButtonAndRoundTopCorners() {
            const handle = findChild(bottom, "dragHandle");
            verify(handle.visible);
            compare(handle.width, 32);
            compare(handle.height, 4);
            compare(handle.y, 16);
            verify(findChild(bottom, "sheetBack").visible);
            compare(findChild(bottom, "sheetSurface").radius, 28);
            compare(bottom.implicitHeight, 20 + 56 + 100);
        }

        function test_theKeyboardLiftsABottomSheetOver200ms() {
            const surface = findChild(bottom, "sheetSurface");
            const lift = () => bottom.height - (surface.y + surface.height);
            compare(lift(), 0);
            bottom.keyboardInset = 300;
            wait(100);
            verify(lift() > 1 && lift() < 299, "still rising at 100 ms: " + lift());
            tryVerify(() => Math.abs(lift() - 300) < 0.5, 400);
            bottom.keyboardInset = 0;
        }
    }
}
