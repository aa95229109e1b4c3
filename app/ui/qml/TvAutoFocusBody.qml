import QtQuick
import Qirvo.Ui

// A TV page body that gives focus to its first focusable leaf after its first
// frame (nothing when it went away before, or has none).
FocusScope {
    id: body

    default property alias content: box.data

    objectName: "tvAutoFocusBody"
    TvFocus.node: true
    TvFocus.canFocus: false

    TvAutoFocus {
        body: body
    }
    Item {
        id: box
        anchors.fill: parent
    }
}
