import QtQuick
import Qirvo.Ui

// The button style of the TV forms: the buttons inside draw the focus ring as
// their side while focused and none otherwise, with a rounded-rectangle shape
// of corner 8. Our buttons (DialogActionButton, text and filled) read it
// through `TvFocus.inButtonTheme`; AppDialog sets the same on its TV form.
FocusScope {
    objectName: "tvButtonFocusTheme"
    implicitWidth: childrenRect.width
    implicitHeight: childrenRect.height
    TvFocus.buttonTheme: true
}
