import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// A row's page in a titled frame: the page loaded as the frame's body.
AdaptiveSheetScaffold {
    id: framed

    property url page
    property var pageProperties: ({})
    // The row's bar actions: objects with icon, tooltip, name and trigger().
    property var barActions: []

    objectName: "framedPage"
    actions: [
        Row {
            spacing: 4
            Repeater {
                model: framed.barActions
                ToolButton {
                    required property var modelData
                    objectName: modelData.name
                    font.family: Icons.family
                    font.pixelSize: 24
                    text: modelData.icon
                    Accessible.name: modelData.tooltip
                    ToolTip.visible: hovered && modelData.tooltip !== ""
                    ToolTip.text: modelData.tooltip
                    onClicked: modelData.trigger()
                }
            }
        }
    ]

    Loader {
        objectName: "framedBody"
        width: parent ? parent.width : 0
        height: parent ? parent.height : 0
        Component.onCompleted: setSource(framed.page, framed.pageProperties)
        // A page that cannot load closes the frame's route with no result.
        onStatusChanged: if (status === Loader.Error && framed.route)
            framed.route.contentFailed(source, Qt.createComponent(source).errorString())
    }
}
