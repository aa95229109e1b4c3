import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qirvo.Ui

// One row of a list: leading icon, title, subtitle and trailing text, and at
// the end the control its kind asks for (given by ListItemDelegates). Taps,
// the control and the activation keys all go to the model; a row without an
// action keeps the default cursor. Insets and the title gap are the row's own.
ItemDelegate {
    id: row

    required property int index
    required property string key
    // Named after its key (list_item_<i>_<Kind> for keyed settings lists)
    // rather than its index, for views that look rows up by what they are.
    property bool namedByKey: false
    required property int kind
    required property string title
    required property string subtitle
    required property string leading
    required property string trailing
    // Not `checked`: the button's own is final.
    required property bool switchOn
    required property bool hasAction
    required property real minVerticalPadding
    required property real startPadding
    required property real endPadding
    // Below 0: the default gap.
    required property real titleGap
    // An icon button at the end, disabled without an action.
    required property string trailingIcon
    required property string trailingTooltip
    required property bool trailingEnabled
    // 0: the subtitle wraps; else at most this many lines, then an ellipsis.
    required property int subtitleLines
    property ListItemModel rows
    // What the end shows in place of the trailing text (a switch, a radio).
    property Component trailingControl: null
    // A radio row shows its trailing text at the start, its radio at the end.
    property bool trailingAtStart: false
    // While the list keeps the row for reuse. Its control is made anew for the
    // next row: a kept switch would slide its knob to that row's state.
    property bool pooled: false
    // The TV form: the focus ring of TvFocusHighlight around the row, which
    // itself holds focus (its switch or radio never does).
    readonly property bool tv: rows !== null && rows.tv

    objectName: namedByKey && key !== "" ? key : "listItem_" + index
    width: ListView.view ? ListView.view.width : implicitWidth
    leftPadding: startPadding
    rightPadding: endPadding
    topPadding: minVerticalPadding
    bottomPadding: minVerticalPadding
    hoverEnabled: hasAction
    focusPolicy: hasAction ? Qt.StrongFocus : Qt.NoFocus
    down: hasAction && pressed

    onClicked: {
        if (hasAction)
            rows.activate(index);
    }
    // Space is the button's own click; Return and Enter (and Select on a
    // remote) activate as well.
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Select && !event.isAutoRepeat && hasAction) {
            event.accepted = true;
            rows.activate(index);
        }
    }
    Keys.onReturnPressed: {
        if (hasAction)
            rows.activate(index);
    }
    Keys.onEnterPressed: {
        if (hasAction)
            rows.activate(index);
    }

    ListView.onPooled: pooled = true
    ListView.onReused: pooled = false

    TvFocusRing {
        objectName: "rowTvRing"
        anchors.fill: parent
        z: -1
        visible: row.tv
        radius: 12
        focused: row.activeFocus
    }

    HoverHandler {
        cursorShape: row.hasAction ? Qt.PointingHandCursor : Qt.ArrowCursor
    }

    // A layout rather than anchors: the content item is deferred, so nothing
    // inside it carries an id.
    contentItem: RowLayout {
        spacing: row.titleGap >= 0 ? row.titleGap : 16

        Label {
            Layout.alignment: Qt.AlignVCenter
            visible: !row.trailingAtStart && row.leading !== ""
            text: row.leading
            font.family: "Material Icons"
            font.pixelSize: 24
        }
        Label {
            objectName: "rowLeadingText"
            Layout.alignment: Qt.AlignVCenter
            visible: row.trailingAtStart && row.trailing !== ""
            text: row.trailing
            textFormat: Text.PlainText
            opacity: 0.7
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
                wrapMode: row.subtitleLines === 1 ? Text.NoWrap : Text.Wrap
                maximumLineCount: row.subtitleLines > 0 ? row.subtitleLines : 1000000
                elide: row.subtitleLines > 0 ? Text.ElideRight : Text.ElideNone
                opacity: 0.7
                font.pixelSize: 14
            }
        }
        Loader {
            Layout.alignment: Qt.AlignVCenter
            active: !row.pooled
            visible: item !== null
            sourceComponent: row.trailingControl !== null ? row.trailingControl
                             : row.trailingIcon !== "" ? trailingButton
                             : !row.trailingAtStart && row.trailing !== "" ? trailingText : null
        }
    }

    Component {
        id: trailingButton
        ToolButton {
            objectName: "rowTrailingButton"
            text: row.trailingIcon
            font.family: "Material Icons"
            font.pixelSize: 24
            enabled: row.trailingEnabled
            focusPolicy: Qt.NoFocus
            ToolTip.text: row.trailingTooltip
            ToolTip.visible: hovered && row.trailingTooltip !== ""
            onClicked: row.rows.pressTrailing(row.index)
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
