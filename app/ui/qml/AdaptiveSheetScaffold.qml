import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// Sheet content written once, framed for how it is shown: a bottom sheet with
// rounded top corners, a drag handle and the keyboard inset (closed by a fast
// swipe from the left edge), or a full page for side sheets and pages (with a
// close button when the side sheet has no actions). A bottom sheet and a page
// lead their bar with a back arrow: a page covers the one below it, rail and
// all, so the arrow is its way back.
Item {
    id: sheet

    property Route route
    // SheetType's name: "bottomSheet", "sideSheet" or "page".
    property string sheetType: "page"
    property string title
    property list<Item> actions
    default property alias body: bodyHolder.data
    // The on-screen keyboard's height (the view's inset at the bottom); the
    // sheet rises above it.
    property real keyboardInset: 0
    property real bottomSafeArea: 0

    readonly property bool isBottom: sheetType === "bottomSheet"

    objectName: "adaptiveSheet:" + sheetType
    implicitWidth: 360
    implicitHeight: isBottom ? column.implicitHeight + insetSpace.height : 400

    Component.onCompleted: {
        for (let i = 0; i < sheet.actions.length; ++i)
            sheet.actions[i].parent = trailing;
    }

    function close() {
        if (sheet.route)
            sheet.route.close();
    }

    // The back arrow: a page goes the way Escape goes (the navigator's
    // maybePop, which a route that may not be left refuses).
    function goBack() {
        const navigator = sheet.route ? sheet.route.navigator : null;
        if (sheet.sheetType === "page" && navigator && navigator.top === sheet.route)
            navigator.maybePop();
        else if (sheet.sheetType !== "page")
            sheet.close();
    }

    Item {
        id: insetSpace
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: sheet.isBottom ? sheet.keyboardInset : 0
        Behavior on height {
            NumberAnimation { duration: 200; easing.type: Easing.Bezier; easing.bezierCurve: [0.215, 0.61, 0.355, 1.0, 1.0, 1.0] }
        }
    }

    SheetDragClose {
        id: dragClose
        onCloseRequested: sheet.close()
    }

    Rectangle {
        id: surface
        objectName: "sheetSurface"
        anchors { left: parent.left; right: parent.right; top: parent.top; bottom: insetSpace.top }
        color: ColorScheme.color("surface")
        // Only the top corners are round: the bottom half is squared off below.
        radius: sheet.isBottom ? 28 : 0
        clip: true
        Rectangle {
            visible: sheet.isBottom
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: 28
            color: surface.color
        }

        DragHandler {
            enabled: sheet.isBottom
            target: null
            yAxis.enabled: false
            onActiveChanged: {
                if (active)
                    dragClose.dragStarted(centroid.scenePressPosition.x);
                else
                    dragClose.dragEnded(centroid.velocity.x);
            }
        }

        Column {
            id: column
            width: parent.width
            Item {
                visible: sheet.isBottom
                width: parent.width
                height: visible ? 16 + 4 : 0
                Rectangle {
                    objectName: "dragHandle"
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: 16
                    width: 32
                    height: 4
                    radius: 2
                    color: ColorScheme.color("onSurfaceVariant")
                }
            }
            Item {
                id: bar
                objectName: "sheetAppBar"
                width: parent.width
                height: 56
                ToolButton {
                    id: back
                    objectName: "sheetBack"
                    visible: sheet.isBottom || sheet.sheetType === "page"
                    anchors { left: parent.left; leftMargin: 4; verticalCenter: parent.verticalCenter }
                    font.family: Icons.family
                    font.pixelSize: 24
                    text: Icons.glyph(0xE092)
                    LayoutMirroring.enabled: Qt.locale().textDirection === Qt.RightToLeft
                    onClicked: sheet.goBack()
                }
                Label {
                    anchors { left: back.visible ? back.right : parent.left; leftMargin: 16; right: trailing.left
                              verticalCenter: parent.verticalCenter }
                    text: sheet.title
                    textFormat: Text.PlainText
                    font.pixelSize: 22
                    elide: Text.ElideRight
                }
                Row {
                    id: trailing
                    anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
                    spacing: 4
                    ToolButton {
                        objectName: "sheetClose"
                        visible: sheet.sheetType === "sideSheet" && sheet.actions.length === 0
                        font.family: Icons.family
                        font.pixelSize: 24
                        text: Icons.glyph(0xE16A)
                        onClicked: sheet.close()
                    }
                }
            }
            Item {
                id: bodyHolder
                width: parent.width
                height: sheet.isBottom ? childrenRect.height
                                       : sheet.height - bar.height
                implicitHeight: childrenRect.height
            }
            Item {
                width: parent.width
                height: sheet.isBottom ? sheet.bottomSafeArea : 0
            }
        }
    }
}
