import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qirvo.Ui
import Qirvo.Screens

// The language rows: the flag, the language's name, and a check mark in the
// primary colour on the stored one. A tap stores the row's locale and closes
// the page.
Item {
    id: page

    property Route route
    readonly property alias model: language

    objectName: "languagePage"
    implicitWidth: 360
    implicitHeight: list.contentHeight

    LanguagePageModel {
        id: language
    }

    ListView {
        id: list
        objectName: "languageList"
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: language.rows
        // Dividers of no height: the rows touch.
        spacing: 0

        delegate: ItemDelegate {
            id: row

            required property int index
            required property string flag
            required property string name
            required property bool selected
            // The row's locale is read through the model: `locale` is the control's own.
            required property var model

            objectName: "language-row-" + (model.locale === undefined || model.locale === null ? "default" : model.locale)
            width: ListView.view.width
            leftPadding: 16
            rightPadding: 16
            topPadding: 12
            bottomPadding: 12
            Accessible.name: name
            Accessible.checkable: true
            Accessible.checked: selected

            onClicked: ListView.view.model.select(index)

            HoverHandler {
                cursorShape: Qt.PointingHandCursor
            }

            contentItem: RowLayout {
                spacing: 16

                EmojiText {
                    objectName: "languageFlag"
                    Layout.alignment: Qt.AlignVCenter
                    text: row.flag
                    font.pixelSize: 24
                }
                Label {
                    objectName: "languageName"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    text: row.name
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 16
                }
                Label {
                    objectName: "languageCheck"
                    Layout.alignment: Qt.AlignVCenter
                    visible: row.selected
                    text: Icons.glyph(0xE156)
                    font.family: Icons.family
                    font.pixelSize: 24
                    color: ColorScheme.color("primary")
                }
            }
        }
    }
}
