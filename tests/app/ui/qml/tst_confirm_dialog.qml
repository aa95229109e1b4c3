import QtQuick
import QtTest
import Qirvo.Ui

Item {
    id: root
    width: 500
    height: 400

    Navigator { id: nav }

    NavigatorView {
        id: view
        anchors.fill: parent
        navigator: nav
    }

    TestCase {
        name: "ConfirmDialog"
        when: windowShown

        function initTestCase() {
            nav.pushPage(Qt.resolvedUrl("TestPage.qml"));
        }

        function dialogFor(route) {
            let found = null;
            tryVerify(() => {
                found = findChild(view, "confirmDialog");
                return found !== null && found.route === route;
            });
            return found;
        }

        function test_itsButtonsCloseIt_data() {
            return [{ tag: "confirm", button: "confirmAccept" }, { tag: "cancel", button: "confirmCancel" }];
        }

        function test_itsButtonsCloseIt(data) {
            const route = nav.pushDialog("qrc:/Qirvo/Ui/qml/ConfirmDialog.qml",
                                         { title: "tip", message: "<b>not bold</b>", confirmLabel: "Confirm",
                                           cancelLabel: "Cancel" });
            const dialog = dialogFor(route);
            const message = findChild(dialog, "confirmMessage");
            compare(message.text, "<b>not bold</b>");
            compare(message.textFormat, Text.PlainText);
            const button = findChild(dialog, data.button);
            tryCompare(dialog.parent, "opacity", 1);
            mouseClick(button);
            tryCompare(nav, "depth", 1);
        }
    }
}
