import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// A list whose rows the user reorders by dragging: by the handle at a row's
// end at once, or by a long press anywhere on the row when `longPressDrag`.
// It moves nothing itself: a drop reports the row's index and the gap it was
// dropped in (0 before the first row ... count after the last), which the
// caller applies to its model (the row lands at gap - 1 when it moved down).
// The list is as tall as its rows and does not scroll; put it in the page's
// scroll view. Each row's component gets `listRow` (this row's holder: its
// `index`, `rowModel` with the model's roles, `dragging`) when it declares it,
// and should leave `handleWidth` free at its end when `showHandle` is on.
ListView {
    id: list

    property Component rowDelegate
    property bool showHandle: true
    property bool longPressDrag: false
    property string handleToolTip
    readonly property real handleWidth: showHandle ? 40 : 0
    readonly property bool dragActive: dragIndex >= 0
    property int dragIndex: -1

    // The row at `from` was dropped into gap `gap`.
    signal moveRequested(int from, int gap)

    objectName: "reorderableList"
    interactive: false
    implicitHeight: contentHeight
    height: contentHeight
    spacing: 0
    // Every row exists, so the drop gap is measured against all of them.
    cacheBuffer: 100000

    // The gap for a dragged row whose centre is at y (in list coordinates).
    function gapAt(y) {
        for (let i = 0; i < list.count; ++i) {
            const row = list.itemAtIndex(i);
            if (row && y < row.y + row.height / 2)
                return i;
        }
        return list.count;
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
        height: content.item ? content.implicitHeight : 0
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

            Loader {
                id: content
                width: parent.width
                sourceComponent: list.rowDelegate
                onLoaded: {
                    if (item.hasOwnProperty("listRow"))
                        item.listRow = holder;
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
