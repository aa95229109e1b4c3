import QtQuick
import QtQuick.Controls
import QtTest
import Qirvo.Ui

Item {
    width: 200
    height: 200

    ListView {
        id: list
        anchors.fill: parent
        model: 200
        delegate: Rectangle { required property int index; width: 180; height: 20; color: index % 2 ? "#ddd" : "#fff" }
        ScrollBar.vertical: AppScrollbar {
            id: bar
            // The test display's real pointer, wherever another test's window
            // left it, must not hover the bar: the rest check would see it shown.
            hoverEnabled: false
            thumbAlwaysShown: true
            trackAlwaysShown: true
        }
    }

    TestCase {
        name: "AppScrollbar"
        when: windowShown

        function init() {
            mouseMove(list.parent, 100, 100);  // off the bar: hovering it shows it
            list.contentY = 0;
            bar.thumbAlwaysShown = true;
            bar.trackAlwaysShown = true;
        }

        function test_sixThickRoundAndShownAsAsked() {
            const thumb = findChild(bar, "appScrollbarThumb");
            const track = findChild(bar, "appScrollbarTrack");
            compare(bar.width, 6);
            compare(thumb.width, 6);
            compare(thumb.radius, 6);
            compare(track.radius, 6);
            tryVerify(() => thumb.opacity > 0, 10000, "the thumb shows at rest when asked");
            verify(track.visible);
            bar.thumbAlwaysShown = false;
            bar.trackAlwaysShown = false;
            tryCompare(thumb, "opacity", 0, 10000, "at rest it hides when not asked");
            verify(!track.visible);
        }

        function test_draggingTheThumbScrolls() {
            const thumb = findChild(bar, "appScrollbarThumb");
            const x = bar.x + 3;
            const y = bar.y + thumb.y + thumb.height / 2;
            mousePress(list.parent, x, y);
            mouseMove(list.parent, x, y + 60);
            mouseRelease(list.parent, x, y + 60);
            verify(list.contentY > 0, "the list followed the thumb: " + list.contentY);
        }
    }
}
