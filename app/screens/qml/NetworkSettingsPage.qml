import QtQuick
import Qirvo.Ui
import Qirvo.Screens

// Two titled groups, System and Options; the page's reset sits in its frame's bar.
Flickable {
    id: page

    property Route route

    objectName: "networkSettingsPage"
    contentWidth: width
    contentHeight: column.implicitHeight + 16
    clip: true

    NetworkSettingsModel {
        id: systemRows
        group: 0
    }
    NetworkSettingsModel {
        id: optionRows
        group: 1
    }

    Column {
        id: column
        width: page.width

        Repeater {
            model: [systemRows, optionRows]
            Column {
                id: group
                required property var modelData
                width: column.width
                visible: group.modelData.count > 0
                SectionHeader {
                    width: group.width
                    title: group.modelData.groupTitle
                }
                ListView {
                    width: group.width
                    height: contentHeight
                    interactive: false
                    model: group.modelData
                    delegate: ListItemDelegates {
                        rows: group.modelData
                        namedByKey: true
                    }
                }
            }
        }
    }
}
