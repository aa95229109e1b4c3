import QtQuick
import Qt5Compat.GraphicalEffects
import Qirvo.Ui

// Draws a navigator: its routes in stack order. Everything below the topmost
// route that asks for it is blurred once, by one blur shared by every dialog
// and sheet (sigma 5; the blur clamps at the edges, so they do not darken).
// The blur samples a snapshot of what lies below, taken when a blurring route
// comes up and when the view changes size: redrawing and blurring the whole
// page on every frame under an open dialog would cost more than the dialog.
FocusScope {
    id: view

    required property Navigator navigator
    // A blurring route on top of another puts the one below it into the snapshot.
    readonly property int blurRow: navigator.blurRow
    readonly property bool blurring: blurRow >= 0

    function retakeSnapshot() {
        if (view.blurring)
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
