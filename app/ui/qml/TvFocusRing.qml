import QtQuick
import Qirvo.Ui

// The ring of TvFocusHighlight: a low surface fill, the TV focus border while
// `focused`, a faint outline otherwise; changes animate over 200 ms.
Rectangle {
    property bool focused: false

    objectName: "tvFocusRing"
    radius: 12
    color: ColorScheme.color("surfaceContainerLow")
    border.width: 3
    border.color: focused ? ColorScheme.color("primary") : Qt.alpha(ColorScheme.color("outlineVariant"), 0.3)
    Behavior on border.color { ColorAnimation { duration: 200 } }
}
