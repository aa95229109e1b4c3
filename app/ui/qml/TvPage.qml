import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// A full TV sub-page: the TV button style around a title bar (the title, the
// actions at the end) and the body, which takes focus after its first frame.
TvButtonFocusTheme {
    id: page

    property Route route
    property string title
    property alias actions: actionRow.data
    // The page the body shows, with its properties (as a row's open hands it).
    property url page
    property var pageProperties: ({})
    default property alias body: autoFocus.content

    objectName: "tvPage"
    focus: true

    Rectangle {
        anchors.fill: parent
        color: ColorScheme.color("surface")
    }
    Item {
        id: titleBar
        objectName: "tvPageTitleBar"
        width: parent.width
        height: 64
        Label {
            objectName: "tvPageTitle"
            anchors.left: parent.left
            anchors.leftMargin: 24
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 48 - actionRow.width
            text: page.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 22
        }
        Row {
            id: actionRow
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
        }
    }
    TvAutoFocusBody {
        id: autoFocus
        anchors { left: parent.left; right: parent.right; top: titleBar.bottom; bottom: parent.bottom }
        focus: true

        Loader {
            anchors.fill: parent
            focus: true
            active: String(page.page) !== ""
            Component.onCompleted: if (active) setSource(page.page, page.pageProperties)
        }
    }
}
