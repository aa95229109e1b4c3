import QtQuick
import Qirvo.Ui

// A configuration field's card: padding 20 across and 16 down on a low
// surface, corner 12; the border turns to the focus ring while highlighted
// (200 ms).
Rectangle {
    id: card

    property bool highlighted: false
    default property alias field: holder.data
    readonly property var border_: looks.fieldCardBorder(highlighted)

    objectName: "configFieldCard"
    implicitWidth: holder.childrenRect.width + 40
    implicitHeight: holder.childrenRect.height + 32
    radius: 12
    color: ColorScheme.color("surfaceContainerLow")
    border.width: border_.width
    border.color: ColorVariants.at(ColorScheme.color(border_.color.role), border_.color.alpha / 255)

    Behavior on border.width { NumberAnimation { duration: 200 } }
    Behavior on border.color { ColorAnimation { duration: 200 } }

    CardLooks {
        id: looks
    }

    Item {
        id: holder
        objectName: "configFieldCardBody"
        x: 20
        y: 16
        width: card.width - 40
        height: card.height - 32
    }
}
