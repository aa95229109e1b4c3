import QtQuick
import QtQuick.Shapes

// A play triangle that turns into the two bars of pause as progress goes
// from 0 to 1, drawn on a 48-unit square.
Shape {
    id: glyph

    property real progress: 0
    property color color: "black"
    readonly property real u: width / 48

    function at(a, b) { return (a + (b - a) * progress) * u; }

    objectName: "playPauseGlyph"

    // The left half of the triangle becomes the left bar.
    ShapePath {
        strokeWidth: -1
        fillColor: glyph.color
        startX: glyph.at(16, 14); startY: glyph.at(11, 12)
        PathLine { x: glyph.at(27, 20); y: glyph.at(17, 12) }
        PathLine { x: glyph.at(27, 20); y: glyph.at(31, 36) }
        PathLine { x: glyph.at(16, 14); y: glyph.at(37, 36) }
    }
    // The right half becomes the right bar.
    ShapePath {
        strokeWidth: -1
        fillColor: glyph.color
        startX: glyph.at(27, 28); startY: glyph.at(17, 12)
        PathLine { x: glyph.at(38, 34); y: glyph.at(24, 12) }
        PathLine { x: glyph.at(38, 34); y: glyph.at(24, 36) }
        PathLine { x: glyph.at(27, 28); y: glyph.at(31, 36) }
    }
}
