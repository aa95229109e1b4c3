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
    // A row's bar actions (objects with icon, tooltip, name and trigger()),
    // before the given actions.
    property var barActions: []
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
            Repeater {
                model: page.barActions
                Button {
                    required property var modelData
                    objectName: modelData.name
                    font.family: Icons.family
                    font.pixelSize: 22
                    text: modelData.icon
                    Accessible.name: modelData.tooltip
                    onClicked: modelData.trigger()
                }
            }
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
