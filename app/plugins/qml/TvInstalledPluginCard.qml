import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.Plugins

// One installed plugin on the TV grid; a tap or the activation key opens its
// dialog. A status bar, the name over the description (and the notice), and
// one trailing sign: a ring while busy, settings, active or not, or a lock.
TvFocusable {
    id: card

    required property string pluginId
    required property string name
    required property string description
    required property string compatibilityMessage
    required property bool active
    required property bool required
    required property bool hasSettings
    property TvInstalledPluginsModel installed

    objectName: "tvInstalledCard:" + pluginId
    onSelected: installed.openDialog(pluginId)

    Rectangle {
        objectName: "tvCardFace"
        anchors.fill: parent
        radius: 12
        color: ColorScheme.color("surfaceContainerLow")
        border.width: card.focused ? 3 : 1
        border.color: card.focused ? ColorScheme.color("primary")
                    : Qt.alpha(ColorScheme.color(card.active ? "primary" : "outlineVariant"), 0.3)
        Behavior on border.color { ColorAnimation { duration: 200 } }
        Behavior on border.width { NumberAnimation { duration: 200 } }

        Rectangle {
            objectName: "tvStatusBar"
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            width: 4
            height: 36
            radius: 2
            color: ColorScheme.color(card.active ? "primary" : "outlineVariant")
        }
        Column {
            x: 32
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 32 - 56
            spacing: 2
            Label {
                objectName: "tvInstalledName"
                width: parent.width
                text: card.name
                textFormat: Text.PlainText
                font.weight: 500
                maximumLineCount: 1
                elide: Text.ElideRight
                opacity: card.active ? 1 : 0.5
            }
            Label {
                width: parent.width
                text: card.description
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideRight
                font.pixelSize: 12
                color: ColorScheme.color("onSurfaceVariant")
            }
            PluginIncompatibleNotice {
                width: parent.width
                visible: card.compatibilityMessage !== ""
                message: card.compatibilityMessage
            }
        }
        Item {
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            width: 24
            height: 24
            BusyIndicator {
                objectName: "tvInstalledRing"
                anchors.centerIn: parent
                visible: card.installed.busy
                running: visible
                width: 20
                height: 20
                padding: 0
            }
            Label {
                objectName: "tvInstalledSign"
                anchors.centerIn: parent
                visible: !card.installed.busy
                font.family: Icons.family
                font.pixelSize: 22
                text: Icons.glyph(card.hasSettings ? 0xF36E : !card.required ? (card.active ? 0xE159 : 0xE504) : 0xE3B1)
                color: !card.hasSettings && !card.required && card.active ? ColorScheme.color("primary")
                                                                          : ColorScheme.color("onSurfaceVariant")
            }
        }
    }
    TapHandler {
        onTapped: {
            card.forceActiveFocus();
            card.installed.openDialog(card.pluginId);
        }
    }
}
