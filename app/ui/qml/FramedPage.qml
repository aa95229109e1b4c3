import QtQuick
import Qirvo.Ui

// A row's page in a titled frame: the page loaded as the frame's body.
AdaptiveSheetScaffold {
    id: framed

    property url page
    property var pageProperties: ({})

    objectName: "framedPage"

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
