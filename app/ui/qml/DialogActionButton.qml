import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// One dialog button, drawn after its role: text, filled, or filled in the
// error colour with the on-error colour for its label.
Button {
    id: button

    property string label
    property int kind: DialogButtonKind.Text
    property bool busy: false

    readonly property bool filled: kind !== DialogButtonKind.Text
    // Inside TvButtonFocusTheme: corners of 8 and the focus ring as the side.
    readonly property bool tvStyle: TvFocus.inButtonTheme
    readonly property color fill: kind === DialogButtonKind.ErrorFilled ? ColorScheme.color("error")
                                                                       : ColorScheme.color("primary")
    readonly property color ink: kind === DialogButtonKind.ErrorFilled ? ColorScheme.color("onError")
                                 : kind === DialogButtonKind.Filled ? ColorScheme.color("onPrimary")
                                                                    : ColorScheme.color("primary")

    text: label
    flat: !filled
    contentItem: Item {
        // The row's own size, not childrenRect: that follows the row's place,
        // which follows this item's width, which follows the implicit size.
        implicitWidth: children[0].implicitWidth
        implicitHeight: children[0].implicitHeight
        Row {
            anchors.centerIn: parent
            spacing: 8
            BusyIndicator {
                objectName: "dialogButtonSpinner"
                visible: button.busy
                running: button.busy
                width: 16
                height: 16
                anchors.verticalCenter: parent.verticalCenter
            }
            Label {
                text: button.text
                textFormat: Text.PlainText
                color: button.ink
                opacity: button.enabled ? 1 : 0.38
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
    background: Rectangle {
        objectName: "dialogButtonBackground"
        implicitWidth: 64
        implicitHeight: 40
        radius: button.tvStyle ? 8 : 20
        color: button.filled ? button.fill : "transparent"
        opacity: button.enabled ? 1 : 0.12
        border.width: button.tvStyle && button.activeFocus ? 3 : 0
        border.color: ColorScheme.color("primary")
    }
}
