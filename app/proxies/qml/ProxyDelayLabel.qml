import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.Proxies

// A proxy's delay as its card shows it: an icon before any test, a ring while
// one runs, then the milliseconds or the time-out text, right-aligned and
// scaled down to fit the box.
Item {
    id: label

    property string proxyName
    property string testUrl
    readonly property int kind: badge.kind
    readonly property string text: badge.text

    objectName: "proxyDelayLabel"
    implicitWidth: 56
    implicitHeight: 16

    ProxyDelayBadge {
        id: badge
        proxyName: label.proxyName
        testUrl: label.testUrl
        dark: ColorScheme.dark
    }

    Text {
        objectName: "delayIcon"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        visible: badge.kind === ProxyDelayBadge.Icon
        text: badge.iconName
        textFormat: Text.PlainText
        font.family: Icons.family
        font.pixelSize: badge.size
        color: ColorScheme.color("onSurfaceVariant")
    }
    BusyIndicator {
        objectName: "delayProgress"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        visible: badge.kind === ProxyDelayBadge.Progress
        running: visible
        width: badge.size
        height: badge.size
        padding: 0
    }
    Text {
        objectName: "delayText"
        anchors.fill: parent
        visible: badge.kind === ProxyDelayBadge.Text
        text: badge.text
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignRight
        verticalAlignment: Text.AlignVCenter
        fontSizeMode: badge.scaleDown ? Text.HorizontalFit : Text.FixedSize
        minimumPixelSize: 6
        font.pixelSize: 11
        font.letterSpacing: 0.1
        font.weight: badge.semibold ? Font.DemiBold : Font.Normal
        color: badge.hasColor ? badge.color : ColorScheme.color("onSurface")
    }
}
