import QtQuick
import Qirvo.Ui

// Text that draws its emoji in the emoji font. Without emoji it is plain text
// (elided by the view); with emoji it is rich text of escaped runs, cut to its
// line limit beforehand because rich text draws no ellipsis.
Item {
    id: root

    property string text
    property int maxLines: 1
    property alias font: label.font
    property alias color: label.color
    property alias horizontalAlignment: label.horizontalAlignment
    property alias lineCount: label.lineCount
    readonly property bool hasEmoji: EmojiRuns.hasEmoji(text)

    objectName: "emojiText"
    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight

    Text {
        id: label
        objectName: "emojiTextLabel"
        width: root.width
        text: root.hasEmoji ? EmojiRuns.richText(EmojiRuns.elided(root.text, label.font, root.width, root.maxLines))
                            : root.text
        textFormat: root.hasEmoji ? Text.RichText : Text.PlainText
        elide: Text.ElideRight
        maximumLineCount: root.maxLines
        wrapMode: root.maxLines > 1 ? Text.Wrap : Text.NoWrap
        color: ColorScheme.color("onSurface")
    }
}
