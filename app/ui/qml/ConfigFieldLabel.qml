import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// A field's title and, 4 below it when given, its description in a smaller,
// fainter style.
Column {
    id: label

    property string title
    property string description

    objectName: "configFieldLabel"
    spacing: description !== "" ? 4 : 0

    Label {
        objectName: "configFieldTitle"
        width: label.width
        text: label.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 15
        font.weight: Font.DemiBold
        color: ColorScheme.color("onSurface")
    }
    Label {
        objectName: "configFieldDescription"
        width: label.width
        visible: label.description !== ""
        text: label.description
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: ColorVariants.at(ColorScheme.color("onSurface"), 0.7)
    }
}
