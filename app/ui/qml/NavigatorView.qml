import QtQuick
import Qt5Compat.GraphicalEffects
import Qirvo.Ui

// Draws a navigator: its routes in stack order. Everything below the topmost
// route that asks for it is blurred once, by one blur shared by every dialog
// and sheet (sigma 5; the blur clamps at the edges, so they do not darken).
FocusScope {
    id: view

    required property Navigator navigator

    objectName: "navigatorView"
    focus: true
    Nav.provides: navigator

    Keys.onEscapePressed: event => {
        event.accepted = true;
        view.navigator.maybePop();
    }
    Keys.onBackPressed: event => {
        event.accepted = true;
        view.navigator.maybePop();
    }

    Item {
        id: below
        objectName: "belowBlur"
        anchors.fill: parent
    }

    GaussianBlur {
        id: dialogBlurFilter
        objectName: "dialogBlurFilter"
        anchors.fill: parent
        source: below
        deviation: 5
        radius: 12
        samples: 25
        transparentBorder: false
        visible: view.navigator.blurRow >= 0
    }

    Item {
        id: above
        objectName: "aboveBlur"
        anchors.fill: parent
    }

    // The delegate stays a sibling of the others (the repeater stacks it);
    // its route view lives in the layer below or above the blur.
    Repeater {
        model: view.navigator
        delegate: Item {
            id: holder
            required property Route route
            required property int index
            RouteView {
                route: holder.route
                index: holder.index
                navigator: view.navigator
                parent: holder.index < view.navigator.blurRow ? below : above
            }
        }
    }
}
