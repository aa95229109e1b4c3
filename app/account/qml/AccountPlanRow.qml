import QtQuick
import Qirvo.Ui

// The plan badge, and below it the expiry date of a paid plan (also when past).
Column {
    id: row

    property bool free: true
    property string label
    property string expiry

    objectName: "accountPlanRow"
    topPadding: 4
    spacing: 4

    Rectangle {
        objectName: "accountPlanBadge"
        anchors.right: parent.right
        radius: 12
        width: badgeText.implicitWidth + 24
        height: badgeText.implicitHeight + 8
        color: row.free ? ColorScheme.color("surfaceContainerHigh") : ColorScheme.color("primary")
        border.width: 1
        border.color: row.free ? ColorScheme.color("outline") : "transparent"
        Text {
            id: badgeText
            anchors.centerIn: parent
            text: row.label
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.bold: true
            color: row.free ? ColorScheme.color("onSurface") : ColorScheme.color("onPrimary")
        }
    }
    Text {
        objectName: "accountPlanExpiry"
        anchors.right: parent.right
        visible: !row.free && row.expiry.length > 0
        text: row.expiry
        textFormat: Text.PlainText
        font.pixelSize: 11
        color: ColorScheme.color("onSurfaceVariant")
    }
}
