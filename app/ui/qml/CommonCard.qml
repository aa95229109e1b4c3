import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// A card surface: its colours from the card matrix (type, selection, focus,
// hover, press); inert, and drawn at rest, while it has no action.
AbstractButton {
    id: card

    property int type: CommonCardType.Plain
    property bool selected: false
    property bool interactive: false
    property real radius: 14
    default property alias content: holder.data

    readonly property var look: looks.look(type, selected, interactive, visualFocus, hovered, pressed)
    readonly property color foreground: tint(look.foreground)

    signal activated()

    function tint(c) {
        if (c.role === "muted")
            return ColorVariants.muted(ColorScheme.color("primaryContainer"), ColorScheme.color("primary"));
        return ColorVariants.at(ColorScheme.color(c.role), c.alpha / 255);
    }

    objectName: "commonCard"
    padding: 0
    enabled: interactive
    hoverEnabled: interactive
    focusPolicy: interactive ? Qt.StrongFocus : Qt.NoFocus
    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    onClicked: card.activated()

    CardLooks {
        id: looks
    }

    HoverHandler {
        cursorShape: card.interactive ? Qt.PointingHandCursor : Qt.ArrowCursor
    }

    background: Rectangle {
        objectName: "commonCardSurface"
        radius: card.radius
        color: card.tint(card.look.background)
        border.width: card.look.borderWidth
        border.color: card.tint(card.look.border)
    }
    // Beside the control's own items rather than in its deferred content item.
    Item {
        id: holder
        objectName: "commonCardContent"
        anchors.fill: parent
    }
}
