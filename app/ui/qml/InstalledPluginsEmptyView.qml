import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// No plugin installed: the icon, the title and the hint to visit the market.
Item {
    id: view

    property string title
    property string hint

    objectName: "installedPluginsEmpty"

    Column {
        anchors.centerIn: parent
        width: Math.min(view.width - 32, 480)
        spacing: 8

        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: Icons.glyph(0xf126)
            font.family: Icons.family
            font.pixelSize: 64
            color: ColorScheme.color("onSurfaceVariant")
        }
        EmptyPlaceholder {
            objectName: "installedPluginsEmptyTitle"
            width: parent.width
            text: view.title
        }
        Label {
            objectName: "installedPluginsEmptyHint"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: view.hint
            textFormat: Text.PlainText
            color: ColorScheme.color("onSurfaceVariant")
        }
    }
}
