import QtQuick
import Qirvo.Ui

// A list of rows, built while `active`: the app's ListItem rows, or (bare) a
// plain text per row of the same model.
Rectangle {
    id: scene

    required property ListItemModel rows
    property bool bare: false
    property bool active: false

    color: "#f4f6fa"

    Loader {
        anchors.fill: parent
        active: scene.active
        sourceComponent: scene.bare ? bareList : rowList
    }

    Component {
        id: rowList
        ListView {
            objectName: "benchList"
            model: scene.rows
            reuseItems: true
            delegate: ListItemDelegates {
                rows: scene.rows
            }
        }
    }
    Component {
        id: bareList
        ListView {
            objectName: "benchList"
            model: scene.rows
            reuseItems: true
            delegate: Text {
                required property string title
                width: ListView.view.width
                height: 48
                text: title
                textFormat: Text.PlainText
                verticalAlignment: Text.AlignVCenter
            }
        }
    }
}
