import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.Plugins

// One plugin of the TV marketplace grid; a tap or the activation key opens
// its dialog. The border is the TV focus border while focused, else faint:
// primary for an installed plugin, outline-variant otherwise.
TvFocusable {
    id: card

    required property string pluginId
    required property string name
    required property string versionLine
    required property string description
    required property string compatibilityMessage
    required property bool compatible
    required property bool installed
    required property var tags
    property TvMarketplaceGridModel market

    objectName: "tvMarketplaceCard:" + pluginId
    onSelected: market.openDialog(pluginId)

    Rectangle {
        id: face
        objectName: "tvCardFace"
        anchors.fill: parent
        radius: 12
        color: ColorScheme.color("surfaceContainerLow")
        border.width: card.focused ? 3 : 1
        border.color: card.focused ? ColorScheme.color("primary")
                    : Qt.alpha(ColorScheme.color(card.installed ? "primary" : "outlineVariant"), 0.3)
        Behavior on border.color { ColorAnimation { duration: 200 } }
        Behavior on border.width { NumberAnimation { duration: 200 } }

        Column {
            id: column
            objectName: "tvCardColumn"
            x: 16
            y: 12
            width: parent.width - 32
            height: parent.height - 24
            spacing: 4
            clip: true

            Item {
                id: titleRow
                width: parent.width
                height: Math.max(title.implicitHeight, badge.implicitHeight)
                Label {
                    id: title
                    anchors { left: parent.left; right: badge.left; rightMargin: 8; verticalCenter: parent.verticalCenter }
                    text: card.name
                    textFormat: Text.PlainText
                    font.weight: 600
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
                TvMarketplaceStatusBadge {
                    id: badge
                    anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                    installed: card.installed
                    incompatible: !card.compatible
                    busy: card.market.busy
                }
            }
            Label {
                id: versionLine
                width: parent.width
                text: card.versionLine
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: ColorScheme.color("onSurfaceVariant")
                elide: Text.ElideRight
            }
            Label {
                id: description
                objectName: "tvCardDescription"
                // The lines that fit whole between the lines above and the
                // notice and tags below, at most four (two beside the notice):
                // the last one shown ends in an ellipsis, none is cut, and a
                // card too small for one line shows none.
                readonly property real room: column.height - titleRow.height - versionLine.height
                                             - (notice.visible ? notice.height + column.spacing : 0)
                                             - (tagRow.visible ? tagRow.height + column.spacing : 0)
                                             - 2 * column.spacing
                width: parent.width
                text: card.description
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                readonly property int fitLines: Math.min(card.compatible ? 4 : 2, Math.floor(room / lines.lineSpacing))
                visible: fitLines > 0
                maximumLineCount: Math.max(1, fitLines)
                elide: Text.ElideRight
                font.pixelSize: 13
                color: ColorScheme.color("onSurfaceVariant")
                FontMetrics {
                    id: lines
                    font: description.font
                }
            }
            PluginIncompatibleNotice {
                id: notice
                width: parent.width
                visible: !card.compatible && card.compatibilityMessage !== ""
                message: card.compatibilityMessage
            }
            Row {
                id: tagRow
                spacing: 6
                visible: card.tags.length > 0
                Repeater {
                    // The first three.
                    model: card.tags.slice(0, 3)
                    delegate: TvPluginTagLabel {
                        required property var modelData
                        label: modelData.label
                    }
                }
            }
        }
    }
    TapHandler {
        onTapped: {
            card.forceActiveFocus();
            card.market.openDialog(card.pluginId);
        }
    }
}
