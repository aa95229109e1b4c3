import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qirvo.Ui

// One row of a list: leading icon, title, subtitle and trailing text, and the
// control its kind asks for. Taps, the switch's flip and the activation keys
// all go to the model; a row without an action keeps the default cursor.
ItemDelegate {
    id: row

    required property int index
    required property int kind
    required property string title
    required property string subtitle
    required property string leading
    required property string trailing
    // Not `checked`: the button's own is final.
    required property bool switchOn
    required property bool hasAction
    required property real minVerticalPadding
    property ListItemModel rows

    objectName: "listItem_" + index
    width: ListView.view ? ListView.view.width : implicitWidth
    leftPadding: 16
    rightPadding: kind === RowKind.Switch ? 8 : 16
    topPadding: minVerticalPadding
    bottomPadding: minVerticalPadding
    hoverEnabled: hasAction
    focusPolicy: hasAction ? Qt.StrongFocus : Qt.NoFocus
    down: hasAction && pressed

    onClicked: {
        if (hasAction)
            rows.activate(index);
    }
    // Space is the button's own click; Return and Enter activate as well.
    Keys.onReturnPressed: {
        if (hasAction)
            rows.activate(index);
    }
    Keys.onEnterPressed: {
        if (hasAction)
            rows.activate(index);
    }

    HoverHandler {
        cursorShape: row.hasAction ? Qt.PointingHandCursor : Qt.ArrowCursor
    }

    // A layout rather than anchors: the content item is deferred, so nothing
    // inside it carries an id.
    contentItem: RowLayout {
        spacing: 16

        Label {
            Layout.alignment: Qt.AlignVCenter
            visible: row.leading !== ""
            text: row.leading
            font.family: "Material Icons"
            font.pixelSize: 24
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 0
            Label {
                objectName: "rowTitle"
                Layout.fillWidth: true
                text: row.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 16
            }
            Label {
                objectName: "rowSubtitle"
                Layout.fillWidth: true
                visible: row.subtitle !== ""
                text: row.subtitle
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                opacity: 0.7
                font.pixelSize: 14
            }
        }
        Loader {
            Layout.alignment: Qt.AlignVCenter
            visible: item !== null
            sourceComponent: row.kind === RowKind.Switch ? switchControl
                             : row.trailing !== "" ? trailingText : null
        }
    }

    Component {
        id: switchControl
        Switch {
            objectName: "rowSwitch"
            checked: row.switchOn
            focusPolicy: Qt.NoFocus
            onToggled: row.rows.flip(row.index, checked)
        }
    }
    Component {
        id: trailingText
        Label {
            text: row.trailing
            textFormat: Text.PlainText
            opacity: 0.7
        }
    }
}
