import QtQuick
import QtQuick.Controls
import QtQuick.Shapes
import Qt5Compat.GraphicalEffects as Effects
import Qirvo.Ui
import Qirvo.L10n
import Qirvo.Screens

// The large round button that connects and disconnects, with the connection
// state in words under it. The circle redraws with its animation, hover and
// focus; the status block only with its own three inputs.
Item {
    id: root

    readonly property alias model: button

    objectName: "startButtonColumn"
    implicitWidth: Math.max(circleBox.width, status.implicitWidth)
    implicitHeight: button.spaceAbove + button.diameter + button.spaceBelow + status.implicitHeight

    StartButtonModel {
        id: button
    }

    Item {
        id: circleBox
        objectName: "startButtonCircleBox"
        anchors.horizontalCenter: parent.horizontalCenter
        y: button.spaceAbove
        width: button.diameter
        height: button.diameter

        Item {
            objectName: "startButtonPlaceholder"
            anchors.fill: parent
            visible: !button.enabled
            Rectangle {
                id: placeholderFace
                anchors.fill: parent
                radius: width / 2
                gradient: Gradient {
                    orientation: Gradient.Vertical
                    GradientStop { position: 0; color: ColorScheme.color("surfaceContainerHighest") }
                    GradientStop { position: 1; color: ColorScheme.color("surfaceContainerLow") }
                }
                border.width: 1
                border.color: ColorVariants.at(ColorScheme.color("outlineVariant"), 0.28)
                layer.enabled: true
                layer.effect: Effects.DropShadow {
                    radius: 8
                    samples: 17
                    color: ColorVariants.at(ColorScheme.color("shadow"), 0.04)
                }
            }
            BusyIndicator {
                anchors.centerIn: parent
                width: 0.29 * parent.width
                height: width
                running: !button.enabled
                palette.dark: ColorScheme.color("onSurfaceVariant")
            }
        }

        TvFocusable {
            id: focusWrapper
            objectName: "start-button"
            visible: button.enabled
            enabled: button.enabled
            autofocus: button.autofocus
            FocusOrder.order: 1  // first in the TV dashboard's traversal group
            Accessible.role: Accessible.Button
            Accessible.name: objectName
            Accessible.description: statusLabel.text
            Accessible.onPressAction: button.toggle()
            onSelected: button.toggle()

            readonly property bool tv: button.tv
            readonly property real s: button.hovered ? 0.2 : 0.12
            readonly property color primary: ColorScheme.color("primary")

            width: button.diameter
            height: button.diameter
            scale: button.hovered || focusWrapper.focused ? 1.02 : 1.0
            Behavior on scale {
                NumberAnimation { duration: 120; easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
            }

            // The focus shadow off TV, under the circle.
            Effects.RectangularGlow {
                anchors.fill: face
                visible: focusWrapper.focused && !focusWrapper.tv
                cornerRadius: width / 2
                glowRadius: 20
                spread: 0.2
                color: ColorVariants.at(focusWrapper.primary, 0.4)
            }
            Effects.RectangularGlow {
                objectName: "startButtonShadow"
                anchors.fill: face
                cornerRadius: width / 2
                glowRadius: button.active ? 14 : 8
                spread: button.active ? 0.05 : 0
                color: button.active ? ColorVariants.at(focusWrapper.primary, focusWrapper.s)
                                     : ColorVariants.at(ColorScheme.color("shadow"), focusWrapper.s * 0.35)
            }

            Shape {
                id: face
                objectName: "startButtonFace"
                anchors.fill: parent
                layer.enabled: true
                layer.samples: 4
                ShapePath {
                    strokeWidth: focusWrapper.focused && focusWrapper.tv ? 3 : (button.active ? 0 : 1)
                    strokeColor: focusWrapper.focused && focusWrapper.tv ? focusWrapper.primary
                               : (button.active ? "transparent"
                                                : ColorVariants.at(ColorScheme.color("outlineVariant"), 0.28))
                    fillGradient: LinearGradient {
                        x1: 0; y1: 0
                        x2: face.width; y2: face.height
                        GradientStop {
                            position: 0
                            color: button.active ? ColorScheme.color("primary")
                                                 : ColorScheme.color("surfaceContainerHighest")
                        }
                        GradientStop {
                            position: 1
                            color: button.active ? ColorScheme.color("primaryContainer")
                                                 : ColorScheme.color("surfaceContainerLow")
                        }
                    }
                    startX: face.width / 2; startY: 0
                    PathArc { x: face.width / 2; y: face.height; radiusX: face.width / 2; radiusY: face.height / 2 }
                    PathArc { x: face.width / 2; y: 0; radiusX: face.width / 2; radiusY: face.height / 2 }
                }
            }

            PlayPauseGlyph {
                objectName: "startButtonGlyph"
                anchors.centerIn: parent
                width: 0.41 * button.diameter
                height: width
                progress: button.glyphProgress
                color: button.active ? ColorScheme.color("onPrimary") : ColorScheme.color("onSurface")
            }

            MouseArea {
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onEntered: button.hovered = true
                onExited: button.hovered = false
                onClicked: button.toggle()
            }
        }
    }

    Column {
        id: status
        objectName: "startButtonStatus"
        anchors.horizontalCenter: parent.horizontalCenter
        y: button.spaceAbove + button.diameter + button.spaceBelow
        spacing: 8

        Text {
            id: statusLabel
            objectName: "startButtonLabel"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            anchors.horizontalCenter: parent.horizontalCenter
            text: button.enabled ? button.statusText : Messages.init
            textFormat: Text.PlainText
            font.pixelSize: 24
            font.weight: Font.Medium
            color: button.enabled ? ColorScheme.color("onSurface") : ColorScheme.color("onSurfaceVariant")
        }
        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.max(20, secondText.implicitWidth)
            height: Math.max(20, secondText.implicitHeight)
            BusyIndicator {
                objectName: "startButtonRing"
                anchors.centerIn: parent
                visible: button.enabled && button.secondLine === StartButtonModel.Ring
                running: visible
                width: 20
                height: 20
                padding: 0
            }
            Text {
                id: secondText
                objectName: "startButtonSecondLine"
                anchors.centerIn: parent
                visible: button.enabled && button.secondLine !== StartButtonModel.Ring
                text: button.secondLine === StartButtonModel.RunningTime ? button.runningTime : Messages.tapToConnect
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: button.secondLine === StartButtonModel.RunningTime ? Font.Medium : Font.Normal
                color: button.secondLine === StartButtonModel.RunningTime ? ColorScheme.color("primary")
                                                                            : ColorScheme.color("onSurfaceVariant")
            }
        }
    }

    // The status block taps like the circle.
    MouseArea {
        x: status.x
        y: status.y
        width: status.width
        height: status.height
        enabled: button.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: button.toggle()
    }
}
