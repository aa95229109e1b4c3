import QtQuick
import QtQuick.Controls
import Qirvo.L10n
import Qirvo.Ui

// The TV Update button: a ring of 16 while its run goes on.
TvFocusable {
    id: button

    property bool busy: false

    objectName: "tvUpdateButton"
    height: 48

    TvFocusHighlight {
        anchors.fill: parent
        Rectangle {
            anchors.fill: parent
            radius: 12
            color: button.focused ? ColorScheme.color("primaryContainer") : ColorScheme.color("surfaceContainer")
            Row {
                anchors.centerIn: parent
                spacing: 8
                Label {
                    visible: !button.busy
                    font.family: Icons.family
                    font.pixelSize: 18
                    text: Icons.glyph(0xE514)
                }
                BusyIndicator {
                    visible: button.busy
                    running: visible
                    width: 16
                    height: 16
                    padding: 0
                }
                Label {
                    text: Messages.update
                }
            }
        }
    }
}
