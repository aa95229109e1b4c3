import QtQuick
import Qirvo.Ui

// Text that draws its emoji in the emoji font. Without emoji it is plain text
// (elided by the view). With emoji on one line it is placed runs: plain text
// and each emoji as a shared image, cut with "…" beforehand (shaping in the
// colour font would decode its glyphs on every layout). Only text with emoji
// that wraps over several lines is rich text of escaped runs, cut to its line
// limit beforehand because rich text draws no ellipsis.
Item {
    id: root

    property string text
    property int maxLines: 1
    property alias font: label.font
    property alias color: label.color
    property alias horizontalAlignment: label.horizontalAlignment
    readonly property int lineCount: oneLine ? 1 : label.lineCount
    readonly property bool hasEmoji: EmojiRuns.hasEmoji(text)
    // The one-line form, or undefined (no emoji, or several lines of them).
    readonly property var oneLine: hasEmoji ? EmojiRuns.line(text, label.font, width, maxLines) : undefined
    readonly property bool rich: hasEmoji && !oneLine

    objectName: "emojiText"
    // Uncut and independent of the width, so a parent may size to it.
    implicitWidth: hasEmoji ? EmojiRuns.naturalWidth(text, label.font) : label.implicitWidth
    implicitHeight: oneLine ? oneLine.height : label.implicitHeight

    Text {
        id: label
        objectName: root.oneLine ? "" : "emojiTextLabel"
        visible: !root.oneLine
        width: root.width
        text: root.oneLine ? "" : root.rich ? EmojiRuns.richText(EmojiRuns.elided(root.text, label.font, root.width, root.maxLines))
                                            : root.text
        textFormat: root.rich ? Text.RichText : Text.PlainText
        elide: Text.ElideRight
        maximumLineCount: root.maxLines
        wrapMode: root.maxLines > 1 ? Text.Wrap : Text.NoWrap
        color: ColorScheme.color("onSurface")
    }
    Item {
        id: line
        objectName: root.oneLine ? "emojiTextLabel" : ""
        visible: !!root.oneLine
        x: !root.oneLine ? 0
           : label.horizontalAlignment === Text.AlignRight ? Math.max(0, root.width - root.oneLine.width)
           : label.horizontalAlignment === Text.AlignHCenter ? Math.max(0, (root.width - root.oneLine.width) / 2) : 0
        width: root.oneLine ? root.oneLine.width : 0
        height: root.oneLine ? root.oneLine.height : 0
        implicitWidth: width
        implicitHeight: height

        Repeater {
            model: root.oneLine ? root.oneLine.texts : []
            delegate: Text {
                required property var modelData
                objectName: "emojiTextRun"
                x: modelData.x
                y: modelData.y
                text: modelData.text
                textFormat: Text.PlainText
            }
            onItemAdded: (index, item) => {
                item.font = Qt.binding(() => root.font);
                item.color = Qt.binding(() => root.color);
            }
        }
        Repeater {
            model: root.oneLine ? root.oneLine.images : []
            delegate: Image {
                required property var modelData
                objectName: "emojiTextImage"
                x: modelData.x
                y: modelData.y
                width: modelData.width
                height: modelData.height
                source: modelData.source
                smooth: true
                cache: true
            }
        }
    }
}
