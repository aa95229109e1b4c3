import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// A list whose rows the user reorders by dragging: by the handle at a row's
// end at once, or by a long press anywhere on the row when `longPressDrag`.
// It moves nothing itself: a drop reports the row's index and the gap it was
// dropped in (0 before the first row ... count after the last), which the
// caller applies to its model (the row lands at gap - 1 when it moved down).
// The list is as tall as its rows and does not scroll; put it in the page's
// scroll view. Each row's component declares `listRow`, which it gets when
// made (this row's holder: its `index`, `rowModel` with the model's roles,
// `dragging`), sets its implicitHeight, and should leave `handleWidth` free
// at its end when `showHandle` is on.
//
// Inside a Flickable only the rows in (or near) its visible part exist: the
// display margins, negative, shrink the list's own view to that part, so a
// list of thousands of rules builds a screenful of rows.
ListView {
    id: list

    property Component rowDelegate
    property bool showHandle: true
    property bool longPressDrag: false
    property string handleToolTip
    readonly property real handleWidth: showHandle ? 40 : 0
    readonly property bool dragActive: dragIndex >= 0
    property int dragIndex: -1

    // The nearest scroll view around the list, and the part of the list it
    // shows now (in the list's coordinates). Reading every ancestor's y and
    // parent makes the binding follow the layout above the list.
    readonly property Flickable viewport: {
        for (let it = list.parent; it; it = it.parent) {
            if (it instanceof Flickable)
                return it;
        }
        return null;
    }
    readonly property real viewportTop: {
        if (!viewport)
            return 0;
        let offset = 0;
        for (let it = list; it && it !== viewport.contentItem; it = it.parent)
            offset += it.y;
        return viewport.contentY - offset;
    }
    // The rows kept: those shown and half a screen either side, so a scroll
    // finds them ready and a dragged row passes over made rows. The margin is
    // part of this window, not the view's cache buffer: a buffer counts from
    // the list's own edges, and would make rows of a list far off screen.
    readonly property real keptMargin: viewport ? viewport.height / 2 : 0
    readonly property real shownTop: viewport ? Math.max(0, Math.min(height, viewportTop - keptMargin)) : 0
    readonly property real shownBottom: viewport ? Math.max(shownTop, Math.min(height, viewportTop + viewport.height + keptMargin))
                                                 : height

    // The row at `from` was dropped into gap `gap`.
    signal moveRequested(int from, int gap)

    objectName: "reorderableList"
    interactive: false
    implicitHeight: contentHeight
    height: contentHeight
    spacing: 0
    displayMarginBeginning: -shownTop
    displayMarginEnd: -(height - shownBottom)
    cacheBuffer: 0
    // No current row: the view would keep its delegate however far away.
    currentIndex: -1

    // The gap for a dragged row whose centre is at y (in list coordinates);
    // only the rows around y need to exist.
    function gapAt(y) {
        if (list.count === 0 || y < 0)
            return 0;
        if (y >= list.contentHeight)
            return list.count;
        let i = list.indexAt(list.width / 2, y);
        if (i < 0)  // in the spacing between two rows: the next one decides
            i = list.indexAt(list.width / 2, y + list.spacing);
        const row = i < 0 ? null : list.itemAtIndex(i);
        if (!row)
            return list.count;
        return y < row.y + row.height / 2 ? i : i + 1;
    }

    delegate: Item {
        id: holder

        required property int index
        required property var model
        readonly property var rowModel: model
        readonly property bool dragging: list.dragIndex === index
        property real pressOffset: 0
        property real dragY: 0

        objectName: "reorderableRow:" + index
        width: list.width
        height: content.row ? content.row.implicitHeight : 0
        z: dragging ? 10 : 0

        function beginDrag(sceneY) {
            pressOffset = holder.mapFromItem(null, 0, sceneY).y;
            dragY = 0;
            list.dragIndex = index;
        }
        function moveDrag(sceneY) {
            if (!dragging)
                return;
            dragY = holder.mapFromItem(null, 0, sceneY).y - pressOffset;
        }
        function endDrag() {
            if (!dragging)
                return;
            const centre = holder.y + dragY + holder.height / 2;
            const from = index;
            list.dragIndex = -1;
            dragY = 0;
            list.moveRequested(from, list.gapAt(centre));
        }

        Item {
            id: face
            width: parent.width
            height: parent.height
            y: holder.dragY
            scale: holder.dragging ? 1.02 : 1.0
            Behavior on scale {
                NumberAnimation { duration: 200; easing.type: Easing.BezierSpline; easing.bezierCurve: Curves.easeInOut }
            }

            MouseArea {
                objectName: "rowLongPress"
                anchors.fill: parent
                z: -1
                enabled: list.longPressDrag
                pressAndHoldInterval: 500
                onPressAndHold: mouse => holder.beginDrag(mapToItem(null, mouse.x, mouse.y).y)
                onPositionChanged: mouse => holder.moveDrag(mapToItem(null, mouse.x, mouse.y).y)
                onReleased: holder.endDrag()
                onCanceled: holder.endDrag()
            }

            // The row, made with its holder already set: set after creation,
            // it would show the row's empty state first, and an animated
            // control (a switch's knob) would still be moving when a scroll
            // takes its row away, which Qt 6.4 does not survive.
            Item {
                id: content
                property Item row: null
                width: parent.width
                Component.onCompleted: {
                    if (!list.rowDelegate)
                        return;
                    row = list.rowDelegate.createObject(content, { listRow: holder });
                    if (row)
                        row.width = Qt.binding(() => content.width);
                }
            }

            Label {
                id: handle
                objectName: "dragHandle"
                visible: list.showHandle
                anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                width: list.handleWidth
                horizontalAlignment: Text.AlignHCenter
                font.family: Icons.family
                font.pixelSize: 22
                text: Icons.glyph(0xE206)
                color: ColorScheme.color("onSurfaceVariant")
                ToolTip.visible: handleArea.containsMouse && list.handleToolTip !== ""
                ToolTip.text: list.handleToolTip
                MouseArea {
                    id: handleArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.SizeVerCursor
                    preventStealing: true
                    onPressed: mouse => holder.beginDrag(mapToItem(null, mouse.x, mouse.y).y)
                    onPositionChanged: mouse => holder.moveDrag(mapToItem(null, mouse.x, mouse.y).y)
                    onReleased: holder.endDrag()
                    onCanceled: holder.endDrag()
                }
            }
        }
    }
}
