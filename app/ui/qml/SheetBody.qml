import QtQuick
import Qirvo.Ui

// Secondary content in the form it is shown: marked as sheet content for
// everything below it, at most maxHeight tall when given (a bottom sheet's
// limit), and at most heightRatio of the window when given (a bottom sheet
// whose content does not control its own scrolling).
Item {
    id: body

    property Route route
    property url content
    property var contentProperties: ({})
    property string sheetType: "page"
    property real maxHeight: 0
    property real heightRatio: 0
    property bool scrollControlled: true

    readonly property real heightLimit: Math.min(maxHeight > 0 ? maxHeight : Infinity,
                                                 heightRatio > 0 ? Window.height * heightRatio : Infinity)

    objectName: "sheetBody"
    SheetContainer.marks: true
    implicitWidth: loader.implicitWidth
    implicitHeight: Math.min(loader.implicitHeight, heightLimit)

    Loader {
        id: loader
        objectName: "sheetContent"
        anchors.fill: parent
        focus: true
        Component.onCompleted: setSource(body.content, Object.assign({ route: body.route }, body.contentProperties))
        // Content that cannot load closes the sheet's route with no result.
        onStatusChanged: if (status === Loader.Error && body.route)
            body.route.contentFailed(source, Qt.createComponent(source).errorString())
    }
}
