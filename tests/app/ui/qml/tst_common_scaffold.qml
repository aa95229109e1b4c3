import QtQuick
import QtTest
import Qirvo.Ui

Item {
    id: root
    width: 400
    height: 300

    property var searches: []

    CommonScaffold {
        id: plain
        width: 400
        height: 150
        title: "Logs"
    }

    CommonScaffold {
        id: searchable
        y: 150
        width: 400
        height: 150
        title: "Servers"
        searchable: true
        onSearch: text => root.searches.push(text)
    }

    TestCase {
        name: "CommonScaffold"
        when: windowShown

        function test_aPageWithoutSearchHasNoSearchButton() {
            verify(!findChild(plain, "searchButton").visible);
            compare(findChild(plain, "appBarTitle").text, "Logs");
            compare(findChild(plain, "appBar").height, 56);
        }

        function test_searchModeEndsWithEscapeAndThePageStays() {
            const button = findChild(searchable, "searchButton");
            verify(button.visible);
            mouseClick(button);
            verify(searchable.searching);
            const field = findChild(searchable, "searchField");
            tryVerify(() => field.activeFocus, 5000, "the field takes the focus");
            keyClick(Qt.Key_H);
            keyClick(Qt.Key_K);
            compare(root.searches, ["h", "hk"]);
            keyClick(Qt.Key_Escape);
            verify(!searchable.searching);
            compare(root.searches, ["h", "hk", ""]);
            verify(findChild(searchable, "searchButton").visible);
        }
    }
}
