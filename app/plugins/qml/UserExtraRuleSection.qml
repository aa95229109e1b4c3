import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// A titled part of a rule sheet: the title, its hint in a quieter style, and
// the controls below.
Column {
    id: section

    property string title
    property string hint
    default property alias controls: holder.data

    spacing: 4

    Label {
        text: section.title
        font.weight: 600
    }
    Label {
        width: parent.width
        text: section.hint
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: ColorScheme.color("onSurfaceVariant")
    }
    Column {
        id: holder
        width: parent.width
        spacing: 4
    }
}
