import QtQuick
import Qirvo.Ui
import Qirvo.Screens

// An ordered traversal group whose orders run against its item tree: "one"
// stands last, "two" in the middle, "unordered" first; "after" follows the
// group in the window's own tab chain.
FocusScope {
    id: host

    focus: true

    FocusScope {
        id: group
        width: 200
        height: 40
        focus: true
        TvFocus.scope: "ordered-group"

        OrderedFocusTraversal {
            group: group
        }

        Row {
            TvFocusable { objectName: "unordered"; width: 40; height: 40 }
            TvFocusable { objectName: "two"; width: 40; height: 40; FocusOrder.order: 2 }
            TvFocusable { objectName: "one"; width: 40; height: 40; FocusOrder.order: 1; autofocus: true }
        }
    }

    TvFocusable { objectName: "after"; y: 60; width: 40; height: 40 }
}
