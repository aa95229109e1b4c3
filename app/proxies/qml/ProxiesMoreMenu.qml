import QtQuick
import QtQuick.Controls
import Qirvo.L10n
import Qirvo.Ui
import Qirvo.Proxies

// The proxies page's More menu: one entry, the providers view.
Rectangle {
    id: menu

    property Route route

    objectName: "proxiesMoreMenu"
    implicitWidth: 200
    implicitHeight: entry.implicitHeight + 16
    radius: 8
    color: ColorScheme.color("surfaceContainer")
    border.width: 1
    border.color: ColorScheme.color("outlineVariant")

    ProvidersOpener {
        id: opener
    }

    ItemDelegate {
        id: entry
        objectName: "proxiesMoreProviders"
        y: 8
        width: parent.width
        contentItem: Row {
            spacing: 12
            Label {
                font.family: Icons.family
                font.pixelSize: 20
                // The icon font's ligature for the providers entry.
                text: "dns"
                color: ColorScheme.color("onSurfaceVariant")
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: Messages.providers
                textFormat: Text.PlainText
                color: ColorScheme.color("onSurface")
            }
        }
        onClicked: {
            const navigator = menu.route ? menu.route.navigator : null;
            if (menu.route)
                menu.route.close();
            opener.open(navigator);
        }
    }
}
