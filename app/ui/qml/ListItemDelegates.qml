import QtQuick
import QtQuick.Controls
import Qt.labs.qmlmodels
import Qirvo.Ui

// The delegate of a list of rows: a row of the kind's form, the switch row
// with its switch, the radio row with its radio (on when its value is the
// group's), every other kind a plain row. The inner controls never take
// focus: it stays on the row.
//
//   ListView { model: rows; delegate: ListItemDelegates { rows: rows } }
DelegateChooser {
    id: chooser

    property ListItemModel rows
    // Rows are named after their keys (ListItem.namedByKey).
    property bool namedByKey: false

    role: "kind"

    DelegateChoice {
        roleValue: RowKind.Switch
        ListItem {
            id: switchRow
            rows: chooser.rows
            namedByKey: chooser.namedByKey
            trailingControl: Component {
                Switch {
                    objectName: "rowSwitch"
                    checked: switchRow.switchOn
                    focusPolicy: Qt.NoFocus
                    // The click set checked itself: bind it to the row again,
                    // which shows what the page made of the flip.
                    onToggled: {
                        switchRow.rows.flip(switchRow.index, checked);
                        checked = Qt.binding(() => switchRow.switchOn);
                    }
                }
            }
        }
    }
    DelegateChoice {
        roleValue: RowKind.Radio
        ListItem {
            id: radioRow
            required property var radioValue
            rows: chooser.rows
            namedByKey: chooser.namedByKey
            trailingAtStart: true
            trailingControl: Component {
                RadioButton {
                    objectName: "rowRadio"
                    checked: radioRow.rows !== null && radioRow.rows.groupValue === radioRow.radioValue
                    focusPolicy: Qt.NoFocus
                    padding: 0
                    // Its state is the group's: a click only reports the tap.
                    checkable: false
                    onClicked: radioRow.rows.activate(radioRow.index)
                }
            }
        }
    }
    DelegateChoice {
        ListItem {
            rows: chooser.rows
            namedByKey: chooser.namedByKey
        }
    }
}
