import QtQuick
import QtTest
import Qirvo.Ui

Item {
    width: 500
    height: 700

    StatusPage {
        id: page
        anchors.fill: parent
        report: "preflight ok"
        channels: ["org.qirvo.vpn/secure_storage", "org.qirvo.vpn/network"]
        plugins: ["window_manager"]
    }

    TestCase {
        name: "StatusPage"
        when: windowShown

        function init() {
            page.plugins = ["window_manager"];
        }

        function rowTitles(section) {
            const list = findChild(findChild(page, "statusRows:" + section), "statusRowsList");
            const titles = [];
            for (let i = 0; i < list.count; ++i) {
                // New rows get their delegates at the list's next layout.
                tryVerify(() => findChild(list, "listItem_" + i) !== null, 5000, section + " row " + i);
                const row = findChild(list, "listItem_" + i);
                verify(!row.hasAction, "a status row does nothing on a tap");
                titles.push(findChild(row, "rowTitle").text);
            }
            return titles;
        }

        function test_theChannelsAndPluginsAreListRowsUnderTheirHeaders() {
            tryVerify(() => findChild(page, "statusRows:Host channels") !== null);
            compare(rowTitles("Host channels"), ["org.qirvo.vpn/secure_storage", "org.qirvo.vpn/network"]);
            compare(rowTitles("Plugins"), ["window_manager"]);
            compare(findChild(findChild(page, "statusRows:Plugins"), "sectionHeaderTitle").text, "Plugins");
        }

        function test_newTextsRebuildTheRows() {
            page.plugins = ["a", "b", "c"];
            tryCompare(findChild(findChild(page, "statusRows:Plugins"), "statusRowsList"), "count", 3);
            compare(rowTitles("Plugins"), ["a", "b", "c"]);
            page.plugins = [];
            tryCompare(findChild(findChild(page, "statusRows:Plugins"), "statusRowsList"), "count", 0);
        }
    }
}
