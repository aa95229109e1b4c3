import QtQuick
import Qirvo.Ui

// A titled section of text rows: the section header, then one row per text
// on a section surface (the list as tall as its rows; the page scrolls).
Column {
    id: section

    property string title
    property var texts: []

    readonly property TextRowsModel rowModel: TextRowsModel {
        titles: section.texts
    }

    objectName: "statusRows:" + title

    SectionHeader {
        width: section.width
        title: section.title
    }
    ListSectionSurface {
        width: section.width
        ListView {
            objectName: "statusRowsList"
            width: parent.width
            height: contentHeight
            interactive: false
            model: section.rowModel
            delegate: ListItemDelegates {
                rows: section.rowModel
            }
        }
    }
}
