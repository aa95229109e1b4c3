import QtQuick
import QtTest
import Qirvo.Ui

// Dragging a row by its handle reports the drop gap and moves nothing itself.
Item {
    width: 300
    height: 400

    ListModel {
        id: rows
        ListElement { name: "a" }
        ListElement { name: "b" }
        ListElement { name: "c" }
        ListElement { name: "d" }
    }

    ReorderableList {
        id: list
        width: parent.width
        model: rows
        rowDelegate: Rectangle {
            property Item listRow
            implicitHeight: 50
            color: "lightgrey"
            Text { text: listRow ? listRow.rowModel.name : "" }
        }
    }

    SignalSpy {
        id: moves
        target: list
        signalName: "moveRequested"
    }

    // A long list in a scroll view, under a heading that scrolls with it.
    Flickable {
        id: scroller
        x: 0
        y: 220
        width: parent.width
        height: 180
        contentHeight: scrolled.height
        clip: true
        Column {
            id: scrolled
            width: parent.width
            Item { width: 1; height: 100 }
            ReorderableList {
                id: longList
                width: parent.width
                model: 1000
                rowDelegate: Rectangle {
                    property Item listRow
                    implicitHeight: 50
                    color: "lightgrey"
                    Text { text: listRow ? "row " + listRow.index : "" }
                }
            }
        }
    }

    SignalSpy {
        id: longMoves
        target: longList
        signalName: "moveRequested"
    }

    TestCase {
        name: "ReorderableList"
        when: windowShown

        function init() {
            moves.clear();
        }

        // Drags row `from` by its handle by dy and drops it.
        function dragBy(from, dy) {
            const row = findChild(list, "reorderableRow:" + from);
            verify(row !== null);
            const handle = findChild(row, "dragHandle");
            verify(handle !== null && handle.visible);
            // In the list's coordinates: the handle moves with the row.
            const at = handle.mapToItem(list, handle.width / 2, handle.height / 2);
            mousePress(list, at.x, at.y);
            compare(list.dragIndex, from);
            tryCompare(row.children[0], "scale", 1.02);
            // Several steps, as a pointer moves.
            for (let i = 1; i <= 5; ++i)
                mouseMove(list, at.x, at.y + dy * i / 5);
            mouseRelease(list, at.x, at.y + dy);
            compare(list.dragIndex, -1);
        }

        function test_aDropReportsTheGap_data() {
            return [
                { tag: "first below second: gap 2", from: 0, dy: 60, gap: 2 },
                { tag: "not past the next row's middle: its own gap 1", from: 0, dy: 20, gap: 1 },
                { tag: "past the last row: gap n", from: 1, dy: 200, gap: 4 },
                { tag: "last above the first: gap 0", from: 3, dy: -170, gap: 0 },
                { tag: "third up one: gap 1", from: 2, dy: -60, gap: 1 },
            ];
        }
        function test_aDropReportsTheGap(data) {
            dragBy(data.from, data.dy);
            compare(moves.count, 1);
            compare(moves.signalArguments[0][0], data.from);
            compare(moves.signalArguments[0][1], data.gap);
            compare(rows.get(0).name, "a", "the list moves nothing itself");
            const row = findChild(list, "reorderableRow:" + data.from);
            tryCompare(row.children[0], "y", 0);
        }

        function builtRows() {
            let rows = [];
            const children = longList.contentItem.children;
            for (let i = 0; i < children.length; ++i) {
                const child = children[i];
                if (child.objectName.startsWith("reorderableRow:"))
                    rows.push(child.index);
            }
            return rows;
        }

        function test_aLongListBuildsOnlyTheRowsNearTheShownPart() {
            scroller.contentY = 0;
            compare(longList.height, 50000, "as tall as all its rows");
            tryVerify(() => builtRows().indexOf(0) >= 0);
            let built = builtRows();
            verify(built.length > 0 && built.length < 20, "built: " + built.length);
            scroller.contentY = 100 + 600 * 50;  // row 600 at the top
            tryVerify(() => builtRows().indexOf(600) >= 0);
            built = builtRows();
            verify(built.length < 20, "built: " + built.length);
            verify(built.indexOf(0) < 0, "the rows scrolled away go");
            const row = findChild(longList, "reorderableRow:600");
            compare(row.mapToItem(scroller, 0, 0).y, 0, "each row at its own place");
        }

        function test_aDropInAScrolledListReportsTheGap_data() {
            return [
                { tag: "down past the next row's middle", dy: 60, gap: 602 },
                { tag: "up past the previous row's middle", dy: -60, gap: 599 },
                { tag: "not past a middle", dy: 10, gap: 601 },
            ];
        }
        function test_aDropInAScrolledListReportsTheGap(data) {
            longMoves.clear();
            scroller.contentY = 100 + 599 * 50;  // rows 599, 600, 601 shown
            tryVerify(() => findChild(longList, "reorderableRow:600") !== null);
            const row = findChild(longList, "reorderableRow:600");
            const handle = findChild(row, "dragHandle");
            const at = handle.mapToItem(longList, handle.width / 2, handle.height / 2);
            mousePress(longList, at.x, at.y);
            for (let i = 1; i <= 5; ++i)
                mouseMove(longList, at.x, at.y + data.dy * i / 5);
            mouseRelease(longList, at.x, at.y + data.dy);
            compare(longMoves.count, 1);
            compare(longMoves.signalArguments[0][0], 600);
            compare(longMoves.signalArguments[0][1], data.gap);
        }

        function test_longPressDragsOnlyWhenAsked() {
            const row = findChild(list, "reorderableRow:1");
            compare(findChild(row, "rowLongPress").enabled, false, "no long press by default");
            list.longPressDrag = true;
            mousePress(list, 20, 75);
            tryCompare(list, "dragIndex", 1, 2000);
            mouseMove(list, 20, 105);
            mouseMove(list, 20, 135);
            mouseRelease(list, 20, 135);
            list.longPressDrag = false;
            compare(moves.count, 1);
            compare(moves.signalArguments[0][1], 3);
        }
    }
}
