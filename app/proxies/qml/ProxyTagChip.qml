import QtQuick
import Qirvo.Ui

// A tag the service attaches to a proxy: its label in the tag style, in the
// chip colour moved 12 % towards white (dark theme) or black (light theme),
// on a light tint of that colour.
Rectangle {
    id: chip

    property string label
    property color colour
    property font tagFont
    property real maximumWidth: Infinity

    objectName: "proxyTagChip"
    Accessible.role: Accessible.StaticText
    Accessible.name: label
    width: Math.min(text.implicitWidth + 10, maximumWidth)
    height: text.implicitHeight + 2
    radius: 5
    color: Qt.rgba(colour.r, colour.g, colour.b, 0.14 * colour.a)

    Text {
        id: text
        objectName: "proxyTagChipText"
        Accessible.ignored: true
        x: 5
        y: 1
        width: chip.width - 10
        text: chip.label
        textFormat: Text.PlainText
        elide: Text.ElideRight
        maximumLineCount: 1
        font: chip.tagFont
        color: ColorScheme.dark ? Qt.tint(chip.colour, Qt.rgba(1, 1, 1, 0.12)) : Qt.tint(chip.colour, Qt.rgba(0, 0, 0, 0.12))
    }
}
