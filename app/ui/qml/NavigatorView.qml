import QtQuick
import Qt5Compat.GraphicalEffects
import Qirvo.Ui

// Draws a navigator: its routes in stack order. Everything below the topmost
// route that asks for it is blurred once, by one blur shared by every dialog
// and sheet (sigma 5; the blur clamps at the edges, so they do not darken).
// The blur samples a snapshot of what lies below, taken when a blurring route
// comes up, when a route below it comes or goes, and when the view changes
// size: redrawing and blurring the whole page on every frame under an open
// dialog would cost more than the dialog.
FocusScope {
    id: view

    required property Navigator navigator
    readonly property int blurRow: navigator.blurRow
    readonly property bool blurring: blurRow >= 0

    // Also while nothing blurs: the first frame that blurs then takes one.
    function retakeSnapshot() {
        belowSnapshot.scheduleUpdate();
    }
    onBlurRowChanged: retakeSnapshot()
    onWidthChanged: retakeSnapshot()
    onHeightChanged: retakeSnapshot()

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
        // A route that was still leaving when a blurring one came up goes
        // only once its exit is over.
        onChildrenChanged: view.retakeSnapshot()
    }

    // Stands in for the layer below while the blur shows, so that layer is
    // neither drawn nor re-rendered meanwhile.
    ShaderEffectSource {
        id: belowSnapshot
        objectName: "dialogBlurSnapshot"
        anchors.fill: parent
        sourceItem: view.blurring ? below : null
        hideSource: view.blurring
        live: false
        visible: false
    }

    GaussianBlur {
        id: dialogBlurFilter
        objectName: "dialogBlurFilter"
        anchors.fill: parent
        source: belowSnapshot
        deviation: 5
        radius: 12
        samples: 25
        transparentBorder: false
        // Its input changes only with a new snapshot: the blurred picture is
        // kept, and a frame under the dialog only draws it.
        cached: true
        visible: view.blurring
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
                parent: holder.index < view.blurRow ? below : above
            }
        }
    }
}
