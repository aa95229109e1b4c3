import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// A round check mark: the check at 16 with 4 around it, on the inverse primary.
Rectangle {
    objectName: "checkBadge"
    implicitWidth: 16 + 8
    implicitHeight: 16 + 8
    radius: width / 2
    color: ColorScheme.color("inversePrimary")

    Label {
        anchors.centerIn: parent
        text: Icons.glyph(0xE156)
        font.family: Icons.family
        font.pixelSize: 16
        color: ColorScheme.color("onSurface")
    }
}
