import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.L10n
import Qirvo.Plugins

// The side panel of the TV plugins page: the two tab buttons, and on the
// marketplace tab the tag buttons ("All" first) when there are tags.
Column {
    id: panel

    required property TvPluginsPageModel page

    objectName: "tvPluginsSidePanel"
    spacing: 8

    TvSideTabButton {
        objectName: "tvTab:marketplace"
        width: panel.width
        icon: 0xF3EF
        label: Messages.pluginMarketplaceTab
        isSelected: panel.page.currentTab === 0
        onClicked: panel.page.selectTab(0)
    }
    TvSideTabButton {
        objectName: "tvTab:installed"
        width: panel.width
        icon: 0xF134
        label: Messages.installedPluginsTab
        isSelected: panel.page.currentTab === 1
        badge: panel.page.showBadge ? panel.page.badgeText : ""
        onClicked: panel.page.selectTab(1)
    }
    Label {
        objectName: "tvTagsCaption"
        visible: panel.page.showTags
        topPadding: 16
        leftPadding: 16
        text: Messages.pluginTags
        font.pixelSize: 13
        color: ColorScheme.color("onSurfaceVariant")
    }
    ListView {
        id: tagList
        objectName: "tvTagList"
        visible: panel.page.showTags
        width: panel.width
        height: Math.max(0, panel.height - y)
        clip: true
        spacing: 4
        model: panel.page.showTags ? panel.page.tags : null
        header: TvTagFilterButton {
            objectName: "tvTag:all"
            width: tagList.width
            label: Messages.pluginMarketplaceAllTags
            isSelected: panel.page.allSelected
            onClicked: panel.page.selectTag("")
        }
        delegate: FocusScope {
            id: tagCell
            required property string tag
            required property string label
            required property int icon
            required property bool mirrored
            required property bool selected
            width: tagList.width
            height: tagButton.height
            TvTagFilterButton {
                id: tagButton
                objectName: "tvTag:" + tagCell.tag
                width: tagCell.width
                label: tagCell.label
                icon: tagCell.icon
                mirrored: tagCell.mirrored
                isSelected: tagCell.selected
                onClicked: panel.page.selectTag(tagCell.tag)
            }
        }
    }
}
