import QtQuick
import QtQuick.Controls
import QtTest
import Qirvo.Ui

Item {
    id: root
    width: 800
    height: 600

    SectionHeader {
        id: header
        width: 300
        title: "General"
        ToolButton { objectName: "headerActionA"; implicitWidth: 30; text: "a" }
        ToolButton { objectName: "headerActionB"; implicitWidth: 30; text: "b" }
    }
    ListSectionSurface {
        id: section
        y: 80
        width: 300
        Rectangle { objectName: "sectionRow"; width: parent.width; height: 40; color: "red" }
    }
    EmptyPlaceholder {
        id: empty
        x: 320
        width: 200
        height: 100
        text: "No data"
    }
    FloatingActionLayout {
        id: floating
        x: 320
        y: 120
        width: 200
        height: 150
        emptyText: "No data"
        content: Component { Rectangle { objectName: "floatingList"; color: "blue" } }
        action: Component { Rectangle { objectName: "addButton"; width: 40; height: 40; color: "green" } }
    }
    UserStatChip {
        id: stat
        x: 540
        width: 120
        label: "Balance"
        value: "\u00a5 12.50"
        icon: Icons.glyph(0xE491)
    }
    UserStatChip {
        id: fitted
        x: 540
        y: 150
        width: 60
        fitValue: true
        label: "Traffic"
        value: "1024.00 GB / 2048.00 GB"
    }
    CheckBadge {
        id: badge
        x: 680
    }
    CommonChip {
        id: actionChip
        y: 300
        label: "sync"
        type: ChipType.Action
    }
    CommonChip {
        id: deleteChip
        x: 150
        y: 300
        label: "keyword"
        type: ChipType.Delete
    }
    MouseArea {
        id: under
        x: 300
        y: 300
        width: 100
        height: 60
    }
    ClickCursorRegion {
        id: region
        x: 300
        y: 300
        Rectangle { width: 100; height: 60; color: "yellow" }
    }
    ConfigFieldCard {
        id: field
        y: 380
        width: 300
        ConfigFieldLabel {
            id: fieldLabel
            width: 260
            title: "Port"
            description: "Where the listener waits"
        }
    }
    ConfigFieldLabel {
        id: bareLabel
        x: 320
        y: 380
        width: 200
        title: "Name"
    }
    EmojiText {
        id: plainText
        x: 320
        y: 460
        width: 120
        text: "Tokyo premium relay number nine"
    }
    EmojiText {
        id: emojiText
        x: 320
        y: 500
        width: 120
        maxLines: 2
        text: "\u{1F1EF}\u{1F1F5} Tokyo premium relay number nine with a long name <b>x</b>"
    }

    SignalSpy { id: actionTaps; target: actionChip; signalName: "tapped" }
    SignalSpy { id: deleteTaps; target: deleteChip; signalName: "tapped" }
    SignalSpy { id: underClicks; target: under; signalName: "clicked" }

    TestCase {
        name: "ContentComponents"
        when: windowShown

        function at(item, child) {
            return child.mapToItem(item, 0, 0);
        }

        function test_theSectionHeaderInsetsTitleAndActions() {
            const title = findChild(header, "sectionHeaderTitle");
            const line = findChild(header, "sectionHeaderLine");
            compare(at(header, title).x, 16);
            compare(at(header, line).y, 24);
            compare(title.font.weight, Font.DemiBold);
            compare(title.textFormat, Text.PlainText);
            const a = findChild(header, "headerActionA");
            const b = findChild(header, "headerActionB");
            compare(at(header, b).x - (at(header, a).x + a.width), 4, "4 between actions");
            compare(header.width - (at(header, b).x + b.width), 16, "8 after the last and 8 of inset");
            compare(header.height, 24 + Math.max(title.height, a.height) + 8);
        }

        function test_theSectionSurfaceInsetsItsRowsAndDoesNotClip() {
            const row = findChild(section, "sectionRow");
            compare(at(section, row).x, 16);
            compare(at(section, row).y, 8);
            compare(row.width, 300 - 32);
            compare(section.height, 40 + 16);
            verify(!section.clip);
        }

        function test_thePlaceholderIsCentredAndBold() {
            const text = findChild(empty, "emptyPlaceholderText");
            compare(text.text, "No data");
            compare(text.font.weight, Font.Bold);
            const centre = text.mapToItem(empty, text.width / 2, text.height / 2);
            verify(Math.abs(centre.x - 100) < 1 && Math.abs(centre.y - 50) < 1, centre.x + "," + centre.y);
        }

        function test_theFloatingButtonSits16InFromTheCorner() {
            const button = findChild(floating, "addButton");
            verify(button !== null);
            compare(at(floating, button).x, 200 - 16 - 40);
            compare(at(floating, button).y, 150 - 16 - 40);
            verify(floating.clip);
            verify(findChild(floating, "floatingList") !== null);
            floating.empty = true;
            tryCompare(findChild(floating, "emptyPlaceholder"), "visible", true);
            tryVerify(() => findChild(floating, "floatingList") === null, 5000, "the list is gone while empty");
            verify(findChild(floating, "addButton") !== null, "the button stays");
            floating.empty = false;
        }

        function test_theStatChipStacksIconValueAndLabel() {
            const icon = findChild(stat, "userStatChipIcon");
            const value = findChild(stat, "userStatChipValue");
            const label = findChild(stat, "userStatChipLabel");
            compare(at(stat, icon).y, 12);
            compare(at(stat, value).y, 12 + icon.height + 8);
            compare(at(stat, label).y, at(stat, value).y + value.height + 4);
            compare(value.font.weight, Font.Bold);
            compare(value.font.pixelSize, 16);
            compare(label.font.pixelSize, 12);
            compare(value.maximumLineCount, 2);
            compare(findChild(stat, "userStatChipSurface").radius, 12);
            compare(findChild(stat, "userStatChipSurface").color, ColorScheme.color(ColorScheme.dark ? "surfaceContainer" : "surface"));
            const longValue = findChild(fitted, "userStatChipValue");
            verify(longValue.fontInfo.pixelSize < 16, "shrunk to fit: " + longValue.fontInfo.pixelSize);
            compare(longValue.lineCount, 1);
        }

        function test_theCheckBadgeIsARoundInversePrimaryMark() {
            compare(badge.width, 24);
            compare(badge.radius, 12);
            compare(badge.color, ColorScheme.color("inversePrimary"));
        }

        function test_chipsCallBackByTheirType() {
            actionTaps.clear();
            deleteTaps.clear();
            mouseClick(actionChip);
            compare(actionTaps.count, 1);
            compare(findChild(actionChip, "commonChipDelete").visible, false);
            const label = findChild(deleteChip, "commonChipLabel");
            mouseClick(label);
            compare(deleteTaps.count, 0, "the body of a delete chip does nothing");
            mouseClick(findChild(deleteChip, "commonChipDelete"));
            compare(deleteTaps.count, 1);
        }

        function test_theCursorRegionShowsTheHandAndTakesTheHits() {
            compare(findChild(region, "clickCursorArea").cursorShape, Qt.PointingHandCursor);
            underClicks.clear();
            mouseClick(region, 50, 30);
            compare(underClicks.count, 0, "opaque to hits");
        }

        function test_theFieldCardPadsItsFieldAndRingsWhenHighlighted() {
            compare(at(field, fieldLabel).x, 20);
            compare(at(field, fieldLabel).y, 16);
            compare(field.radius, 12);
            compare(field.border.width, 1);
            field.highlighted = true;
            wait(100);
            verify(field.border.width > 1 && field.border.width < 3, "on its way: " + field.border.width);
            tryCompare(field.border, "width", 3);
            tryVerify(() => Qt.colorEqual(field.border.color, ColorScheme.color("primary")));
            field.highlighted = false;
            tryCompare(field.border, "width", 1);
        }

        function test_theFieldLabelShowsItsDescription4Below() {
            const title = findChild(fieldLabel, "configFieldTitle");
            const description = findChild(fieldLabel, "configFieldDescription");
            verify(description.visible);
            compare(at(fieldLabel, description).y, title.height + 4);
            verify(!findChild(bareLabel, "configFieldDescription").visible);
            compare(bareLabel.height, findChild(bareLabel, "configFieldTitle").height);
        }

        function test_emojiTextEllipsisAndLineLimitInBothForms() {
            const plain = findChild(plainText, "emojiTextLabel");
            compare(plain.textFormat, Text.PlainText);
            compare(plain.text, plainText.text, "no emoji: the text as it is");
            verify(plain.truncated, "the view elides plain text");
            compare(plain.lineCount, 1);

            const rich = findChild(emojiText, "emojiTextLabel");
            compare(rich.textFormat, Text.RichText);
            verify(rich.text.indexOf("\u2026") > 0, "cut before the runs: " + rich.text);
            verify(rich.text.indexOf("font-family:'Twemoji'") > 0);
            verify(rich.text.indexOf("<b>") < 0, "markup from the text is escaped");
            verify(rich.contentWidth <= 120.5, "width: " + rich.contentWidth);
            const twoLines = rich.contentHeight;
            // One line: placed runs, the flag an image, cut with an ellipsis.
            emojiText.maxLines = 1;
            const line = findChild(emojiText, "emojiTextLabel");
            verify(line && line !== rich && !rich.visible, "one line is not rich text");
            const image = findChild(line, "emojiTextImage");
            verify(image.source.toString().startsWith("image://qirvoemoji/1f1ef-1f1f5@"), image.source);
            tryCompare(image, "status", Image.Ready);
            const run = findChild(line, "emojiTextRun");
            verify(run.text.endsWith("\u2026") && run.text.indexOf("<b>") < 0, run.text);
            compare(run.textFormat, Text.PlainText);
            compare(run.font, emojiText.font);
            compare(run.color, emojiText.color);
            verify(line.width <= 120.5, "width: " + line.width);
            compare(emojiText.lineCount, 1);
            const oneLine = emojiText.implicitHeight;
            emojiText.maxLines = 2;
            compare(findChild(emojiText, "emojiTextLabel"), rich);
            tryCompare(rich, "contentHeight", twoLines);
            verify(twoLines > oneLine * 1.5 && twoLines < oneLine * 2.5, "two lines: " + twoLines + " of " + oneLine);
        }
    }
}
