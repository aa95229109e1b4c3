import QtQuick
import Qirvo.Ui

// The side sheet's surface: square corners, no elevation, the given colour;
// shape and colour changes take 200 ms.
Rectangle {
    id: surface

    default property alias content: holder.data

    objectName: "sideSheetSurface"
    color: ColorScheme.color("surface")
    radius: 0
    Accessible.name: "Side sheet"

    Behavior on color { ColorAnimation { duration: 200 } }

    Item {
        id: holder
        anchors.fill: parent
    }
}
