import QtQuick
import Qirvo.Ui

// A section's rows on a transparent surface that does not clip (row ripples
// paint over its edges), 16 in from the left and right, 8 from top and bottom.
Item {
    id: surface

    default property alias rows: column.data
    property alias spacing: column.spacing

    objectName: "listSectionSurface"
    clip: false
    implicitWidth: column.implicitWidth + 32
    implicitHeight: column.implicitHeight + 16

    Column {
        id: column
        objectName: "listSectionColumn"
        x: 16
        y: 8
        width: surface.width - 32
    }
}
