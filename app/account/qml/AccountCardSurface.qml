import QtQuick
import QtQuick.Shapes
import Qirvo.Ui

// The user card's rounded surface with its faint shadow. Light theme: a
// diagonal gradient (top left to bottom right) from the primary container to
// the same at 70 %, no border; dark theme: the raised surface with the outline
// at 50 %.
Item {
    id: surface

    property real radius: 16

    objectName: "accountCardSurface"

    Rectangle {
        anchors.fill: parent
        anchors.topMargin: 2
        radius: surface.radius
        color: ColorVariants.at(ColorScheme.color("shadow"), 0.08)
    }
    Rectangle {
        objectName: "accountUserCardSurface"
        anchors.fill: parent
        visible: ColorScheme.dark
        radius: surface.radius
        border.width: 1
        border.color: ColorVariants.at(ColorScheme.color("outline"), 0.5)
        color: ColorScheme.color("surfaceContainerHigh")
    }
    // A rectangle's own gradient runs only vertically or horizontally.
    Shape {
        objectName: "accountUserCardGradient"
        anchors.fill: parent
        visible: !ColorScheme.dark
        layer.enabled: visible
        layer.samples: 4

        ShapePath {
            id: outline

            readonly property real w: surface.width
            readonly property real h: surface.height
            readonly property real r: Math.min(surface.radius, w / 2, h / 2)

            strokeWidth: -1
            strokeColor: "transparent"
            fillGradient: LinearGradient {
                x1: 0; y1: 0
                x2: outline.w; y2: outline.h
                GradientStop { position: 0; color: ColorScheme.color("primaryContainer") }
                GradientStop { position: 1; color: ColorVariants.at(ColorScheme.color("primaryContainer"), 0.7) }
            }
            startX: outline.r; startY: 0
            PathLine { x: outline.w - outline.r; y: 0 }
            PathArc { x: outline.w; y: outline.r; radiusX: outline.r; radiusY: outline.r }
            PathLine { x: outline.w; y: outline.h - outline.r }
            PathArc { x: outline.w - outline.r; y: outline.h; radiusX: outline.r; radiusY: outline.r }
            PathLine { x: outline.r; y: outline.h }
            PathArc { x: 0; y: outline.h - outline.r; radiusX: outline.r; radiusY: outline.r }
            PathLine { x: 0; y: outline.r }
            PathArc { x: outline.r; y: 0; radiusX: outline.r; radiusY: outline.r }
        }
    }
}
