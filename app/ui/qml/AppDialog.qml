import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// The frame of every dialog: the title, the content in a box sized after the
// view (the model's rules), and the model's buttons. An action that closes the
// dialog asks the model, which the frame turns into closing the route.
Pane {
    id: frame

    // Not named `model`: a Loader inside a delegate fills a required `model`
    // from the delegate's own model data.
    required property AppDialogModel dialogModel
    property Route route
    // The TV form: 400 wide at most, its buttons in the TV button style.
    property bool tv: environment.tv
    default property alias content: box.data
    // The model stays while this view exists (holdFor); a model owned
    // elsewhere may still go first, and the frame then draws empty.
    readonly property string icon: dialogModel?.icon ?? ""
    readonly property bool scrollable: dialogModel?.scrollable ?? false
    readonly property var buttons: dialogModel?.buttons ?? []

    // The logical size the pages see under the root's scale, not the
    // window's pixels; outside a container (the views' own tests) the window's.
    readonly property real viewWidth: environment.attached ? environment.viewWidth : Window.width
    readonly property real viewHeight: environment.attached ? environment.viewHeight : Window.height
    readonly property real boxWidth: dialogModel?.boxWidth(viewWidth, viewHeight, tv) ?? 0
    readonly property real maxContentHeight: dialogModel?.maxHeight(viewWidth, viewHeight, tv) ?? 0

    objectName: "appDialog"
    // The content of its route's Loader, which passes focus to it.
    focus: true
    padding: 24
    TvFocus.buttonTheme: tv
    background: Rectangle {
        radius: 28
        color: ColorScheme.color("surfaceContainerHigh")
    }

    Component.onCompleted: dialogModel?.holdFor(frame)

    ViewEnvironment {
        id: environment
    }

    Connections {
        target: frame.dialogModel
        function onCloseRequested(value) {
            if (frame.route)
                frame.route.close(value);
        }
    }

    Column {
        spacing: 16

        Row {
            objectName: "dialogTitleRow"
            width: frame.boxWidth
            spacing: 8
            Label {
                visible: frame.icon !== ""
                text: frame.icon
                font.family: "Material Icons"
                font.pixelSize: 24
            }
            Label {
                objectName: "dialogTitle"
                width: parent.width - (frame.icon !== "" ? 32 : 0)
                text: frame.dialogModel?.title ?? ""
                textFormat: Text.PlainText
                font.pixelSize: 22
                elide: Text.ElideRight
            }
        }

        Flickable {
            id: scroller
            objectName: "dialogContent"
            width: frame.boxWidth
            height: Math.min(box.childrenRect.height + box.y * 2, frame.maxContentHeight)
            contentWidth: width
            contentHeight: box.childrenRect.height + box.anchors.topMargin + box.anchors.bottomMargin
            interactive: frame.scrollable && contentHeight > height
            clip: frame.scrollable
            ScrollBar.vertical: ScrollBar { visible: frame.scrollable }

            Item {
                id: box
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.leftMargin: frame.dialogModel?.leftPadding ?? 0
                anchors.rightMargin: frame.dialogModel?.rightPadding ?? 0
                anchors.topMargin: frame.dialogModel?.topPadding ?? 0
                anchors.bottomMargin: frame.dialogModel?.bottomPadding ?? 0
                height: childrenRect.height
            }
        }

        Row {
            objectName: "dialogButtons"
            anchors.right: parent.right
            spacing: 8
            visible: frame.buttons.length > 0

            Repeater {
                model: frame.buttons
                delegate: DialogActionButton {
                    required property var modelData
                    required property int index
                    objectName: "dialogButton" + index
                    label: modelData.label
                    kind: modelData.kind
                    icon.name: modelData.icon
                    busy: modelData.busy
                    enabled: modelData.enabled
                    focus: modelData.autofocus
                    onClicked: frame.dialogModel?.press(index)
                }
            }
        }
    }
}
