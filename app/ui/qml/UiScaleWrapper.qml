import QtQuick

// Draws its one child at a reduced scale: the child is laid out at the wrapper's
// size divided by the scale, painted scaled about the top-left corner and clipped
// to the wrapper. Without a size of its own the child is only scaled.
Item {
    id: wrapper

    property real uiScale: 1.0
    default property Item child

    readonly property bool bounded: width > 0 && height > 0

    clip: true
    onChildChanged: if (child) child.parent = wrapper

    Binding {
        target: wrapper.child
        property: "width"
        value: wrapper.width / wrapper.uiScale
        when: wrapper.child !== null && wrapper.bounded
    }
    Binding {
        target: wrapper.child
        property: "height"
        value: wrapper.height / wrapper.uiScale
        when: wrapper.child !== null && wrapper.bounded
    }
    Binding {
        target: wrapper.child
        property: "scale"
        value: wrapper.uiScale
        when: wrapper.child !== null
    }
    Binding {
        target: wrapper.child
        property: "transformOrigin"
        value: Item.TopLeft
        when: wrapper.child !== null
    }
}
