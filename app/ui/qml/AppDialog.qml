import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// The frame of every dialog: the title, the content in a box sized after the
// view (the model's rules), and the model's buttons. An action that closes the
// dialog asks the model, which the frame turns into closing the route.
Pane {
    id: frame

    required property AppDialogModel model
    property Route route
    property bool tv: false
    default property alias content: box.data

    readonly property real boxWidth: model ? model.boxWidth(Window.width, Window.height, tv) : 0
    readonly property real maxContentHeight: model ? model.maxHeight(Window.width, Window.height, tv) : 0

    objectName: "appDialog"
    padding: 24
    background: Rectangle {
        radius: 28
        color: ColorScheme.color("surfaceContainerHigh")
    }

    Connections {
        target: frame.model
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
                visible: frame.model.icon !== ""
                text: frame.model.icon
                font.family: "Material Icons"
                font.pixelSize: 24
            }
            Label {
                objectName: "dialogTitle"
                width: parent.width - (frame.model.icon !== "" ? 32 : 0)
                text: frame.model.title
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
            interactive: frame.model.scrollable && contentHeight > height
            clip: frame.model.scrollable
            ScrollBar.vertical: ScrollBar { visible: frame.model.scrollable }

            Item {
                id: box
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.leftMargin: frame.model.hasPadding ? frame.model.leftPadding : 0
                anchors.rightMargin: frame.model.hasPadding ? frame.model.rightPadding : 0
                anchors.topMargin: frame.model.hasPadding ? frame.model.topPadding : 0
                anchors.bottomMargin: frame.model.hasPadding ? frame.model.bottomPadding : 0
                height: childrenRect.height
            }
        }

        Row {
            objectName: "dialogButtons"
            anchors.right: parent.right
            spacing: 8
            visible: frame.model.buttons.length > 0

            Repeater {
                model: frame.model.buttons
                delegate: DialogActionButton {
                    required property var modelData
                    required property int index
                    objectName: "dialogButton" + index
                    label: modelData.label
                    kind: modelData.kind
                    icon.name: modelData.icon
                    enabled: modelData.enabled
                    focus: modelData.autofocus
                    onClicked: frame.model.press(index)
                }
            }
        }
    }
}
