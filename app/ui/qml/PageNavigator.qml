import QtQuick
import Qirvo.Ui

// A mobile page's own navigator: routes pushed from inside the page open in
// the page area, above which the bottom bar stays.
Item {
    id: holder

    required property string label
    required property url page
    property var pageProperties: ({})
    property HomeShellModel shell

    Navigator {
        id: pageNavigator
    }

    NavigatorView {
        id: view
        anchors.fill: parent
        navigator: pageNavigator
    }

    Component.onCompleted: {
        pageNavigator.inheritMessageOverlay(holder.Nav.navigator);
        if (holder.shell)
            holder.shell.setPageNavigator(holder.label, pageNavigator);
        pageNavigator.pushPage(holder.page, holder.pageProperties);
    }
}
