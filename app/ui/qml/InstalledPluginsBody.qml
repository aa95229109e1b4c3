import QtQuick
import Qirvo.Ui

// The installed-plugins tab's body: the loading, error or empty view, or the
// list that the plugin pages give as `list` (a component with a `bodyModel`
// property, through which it reads the plugins).
Item {
    id: body

    // The list's slot; without one the list view is left empty.
    property Component list: null
    readonly property InstalledPluginsBodyModel model: bodyModel

    objectName: "installedPluginsBody"

    InstalledPluginsBodyModel {
        id: bodyModel
    }

    InstalledPluginsLoadingView {
        anchors.fill: parent
        visible: bodyModel.view === InstalledPluginsViews.Loading
    }
    InstalledPluginsErrorView {
        anchors.fill: parent
        visible: bodyModel.view === InstalledPluginsViews.Error
        message: bodyModel.errorMessage
        title: bodyModel.errorTitle
        retryLabel: bodyModel.retryLabel
        onRetry: bodyModel.retry()
    }
    InstalledPluginsEmptyView {
        anchors.fill: parent
        visible: bodyModel.view === InstalledPluginsViews.Empty
        title: bodyModel.emptyTitle
        hint: bodyModel.emptyHint
    }
    Loader {
        id: listView
        objectName: "installedPluginsList"
        anchors.fill: parent
        active: bodyModel.view === InstalledPluginsViews.List && body.list !== null
        sourceComponent: body.list
    }
    Binding {
        target: listView.item
        property: "bodyModel"
        value: bodyModel
        when: listView.item !== null
    }
}
