import QtQuick
import Qirvo.Ui

// One destination's page, keyed by its label. A kept page stays alive once
// shown, hidden and out of focus while another page is current; the others
// (the dashboard) are released off screen.
Item {
    id: slot

    required property int index
    required property string label
    required property string text
    required property url page
    required property bool keep
    property real position: 0
    property HomeShellModel shell
    property bool ownNavigator: false

    readonly property bool current: shell !== null && shell.pageIndex === index
    readonly property bool onScreen: Math.abs(index - position) < 1
    property bool shownOnce: false

    objectName: "page:" + label
    x: (index - position) * width
    visible: onScreen
    onCurrentChanged: if (current) shownOnce = true
    Component.onCompleted: if (current) shownOnce = true

    // A binding, not the text of the moment: the title follows a language change.
    function pageProperties() {
        return { title: Qt.binding(function() { return slot.text; }) };
    }

    Loader {
        id: content
        anchors.fill: parent
        active: slot.onScreen || (slot.keep && slot.shownOnce)
        focus: slot.current
        onActiveChanged: if (active) slot.load()
        Component.onCompleted: if (active) slot.load()
    }

    function load() {
        // A released page comes back from the source and properties it was given.
        if (String(content.source) !== "")
            return;
        if (slot.ownNavigator)
            content.setSource("PageNavigator.qml",
                              { label: slot.label, page: slot.page, pageProperties: slot.pageProperties(), shell: slot.shell });
        else
            content.setSource(slot.page, slot.pageProperties());
    }
}
