import QtQuick
import QtQuick.Controls
import QtTest
import Qirvo.Ui

// The TV focus components under synthetic keys.
Item {
    id: root
    width: 600
    height: 500

    Column {
        spacing: 10

        TvFocusable {
            id: focusable
            objectName: "focusable"
            width: 100
            height: 40
            property int selections: 0
            onSelected: selections++
        }
        TvFocusHighlight {
            id: highlight
            width: 200
            height: 60
            TvFocusable {
                id: inner
                width: 100
                height: 40
            }
        }
        TvFocusScale {
            id: zoom
            width: 120
            height: 50
            TvFocusable {
                id: zoomed
                width: 120
                height: 50
            }
        }
        Column {
            id: form
            TvTextField {
                id: first
                width: 200
            }
            TvTextField {
                id: last
                width: 200
            }
            Button {
                id: submit
                text: "Submit"
            }
        }
    }

    TestCase {
        name: "TvFocus"
        when: windowShown

        function test_activationKeysSelectOnceOnKeyDown_data() {
            return [{ tag: "Return", key: Qt.Key_Return, modifiers: Qt.NoModifier },
                    { tag: "keypad Enter", key: Qt.Key_Enter, modifiers: Qt.KeypadModifier },
                    { tag: "Select", key: Qt.Key_Select, modifiers: Qt.NoModifier }];
        }

        function test_activationKeysSelectOnceOnKeyDown(data) {
            focusable.forceActiveFocus();
            focusable.selections = 0;
            keyPress(data.key, data.modifiers);
            compare(focusable.selections, 1, "key-down");
            keyRelease(data.key, data.modifiers);
            compare(focusable.selections, 1, "key-up does not select again");
        }

        function test_otherKeysAreLeftToTheFocusHandling() {
            focusable.forceActiveFocus();
            focusable.selections = 0;
            keyClick(Qt.Key_Space);
            keyClick(Qt.Key_Right);
            keyClick(Qt.Key_A);
            compare(focusable.selections, 0);
        }

        function test_theHighlightNeverTakesFocusButShowsItsChilds() {
            const ring = findChild(highlight, "tvFocusRing");
            inner.forceActiveFocus();
            verify(highlight.focused);
            tryVerify(() => Qt.colorEqual(ring.border.color, ColorScheme.color("primary")));
            focusable.forceActiveFocus();
            verify(!highlight.focused, "a sibling has focus");
            tryVerify(() => Qt.colorEqual(ring.border.color, Qt.alpha(ColorScheme.color("outlineVariant"), 0.3)));
            const leaves = TvFocusTraversal.leaves(highlight);
            compare(leaves.length, 1);
            compare(leaves[0], inner, "the highlight is no leaf of its own");
        }

        function test_theScaleKeepsTheLayoutBox() {
            const before = Qt.rect(zoom.x, zoom.y, zoom.width, zoom.height);
            zoomed.forceActiveFocus();
            tryCompare(zoom, "scale", 1.03);
            compare(Qt.rect(zoom.x, zoom.y, zoom.width, zoom.height), before);
            focusable.forceActiveFocus();
            tryCompare(zoom, "scale", 1.0);
        }

        function test_arrowsLeaveATextFieldForTheNextAndPreviousControls() {
            last.forceActiveFocus();
            keyClick(Qt.Key_Down);
            verify(submit.activeFocus, "from the last field to the form's button");
            first.forceActiveFocus();
            keyClick(Qt.Key_Up);
            verify(!first.activeFocus, "from the first field backwards");
            first.forceActiveFocus();
            keyClick(Qt.Key_Down);
            verify(last.activeFocus);
            keyClick(Qt.Key_Up);
            verify(first.activeFocus);
        }

        function test_directionalMovesStayInTheirColumnAndDoNotWrap() {
            focusable.forceActiveFocus();
            verify(TvFocusTraversal.move(root, TvFocusTraversal.Down));
            verify(inner.activeFocus);
            verify(!TvFocusTraversal.move(root, TvFocusTraversal.Left), "nothing to the left");
            verify(inner.activeFocus);
            focusable.forceActiveFocus();
            verify(!TvFocusTraversal.move(root, TvFocusTraversal.Up), "no wrap from the top");
        }
    }
}
