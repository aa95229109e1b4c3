import QtQuick
import Qirvo.L10n
import Qirvo.Ui
import Qirvo.Proxies

// The end of the grouped list: one clickable line that leads to the plugin
// marketplace, 16 px above and 24 px below it.
Item {
    id: footer

    property ProxiesListController list

    signal activated()

    objectName: "plugin_marketplace_footer"

    Text {
        id: line
        objectName: "proxiesListFooterText"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 16
        width: Math.min(implicitWidth, footer.width)
        height: footer.height - 16 - 24
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        textFormat: Text.StyledText
        font.pixelSize: 13
        color: ColorScheme.color("onSurfaceVariant")
        // Our own two catalogue texts, escaped, the second in the link colour.
        text: footer.escaped(Messages.needMoreRules) + " <font color=\"" + ColorScheme.color("primary") + "\">"
              + footer.escaped(Messages.goToPluginMarketplace) + "</font>"
    }
    MouseArea {
        objectName: "proxiesListFooterLink"
        anchors.fill: line
        cursorShape: Qt.PointingHandCursor
        onClicked: footer.activated()
    }

    function escaped(text) {
        return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
    }
}
