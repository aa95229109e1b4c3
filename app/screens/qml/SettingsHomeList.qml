import QtQuick
import Qirvo.Ui
import Qirvo.Screens

// The settings home menu of the account page (desktop and mobile): one
// rounded card with the Services and the Settings section. `inputs` is the
// account page's inputs record (flags and actions).
Item {
    id: menu

    property var inputs: null

    objectName: "settingsHomeList"
    implicitHeight: card.height

    function run(action, argument) {
        if (!menu.inputs)
            return;
        if (action === "update")
            menu.inputs.openUpdatePrompt();
        else if (action === "userCenter")
            menu.inputs.openUserCenter(argument);
        else if (action === "link")
            menu.inputs.openUrl(argument);
        else if (action === "other")
            services.openPage("qrc:/Qirvo/Account/qml/OtherSettingsPage.qml", {
                loggedIn: menu.inputs.loggedIn,
                privacyAction: () => menu.inputs.openUrl(menu.inputs.privacyUrl),
                deleteAccountAction: () => menu.inputs.deleteAccount()
            });
    }

    component Section: SettingsHomeModel {
        loggedIn: menu.inputs ? menu.inputs.loggedIn : false
        hasUpdate: menu.inputs ? menu.inputs.hasUpdate === true : false
        forceUpdate: menu.inputs ? menu.inputs.forceUpdate === true : false
        latestVersion: menu.inputs && menu.inputs.latestVersion !== undefined
                       ? menu.inputs.latestVersion : ""
        showBuyPlan: menu.inputs ? menu.inputs.showBuyPlan : false
        showUserPageLinks: menu.inputs ? menu.inputs.showUserPageLinks : false
        showQrLogin: menu.inputs ? menu.inputs.showQrLogin : false
        onActionRequested: (action, argument) => menu.run(action, argument)
    }
    Section {
        id: services
        section: 0
    }
    Section {
        id: settings
        section: 1
    }

    Rectangle {
        id: card
        objectName: "settingsHomeCard"
        width: menu.width
        height: column.implicitHeight + 2 * border.width
        radius: 12
        border.width: 1
        border.color: ColorVariants.at(ColorScheme.color("outline"), 0.2)
        color: ColorScheme.dark ? ColorScheme.color("surfaceContainerHigh") : ColorScheme.color("surface")
        clip: true

        // The rows' own backgrounds are opaque: they stay inside the border,
        // and every section ends in a gap as deep as the corners, so the
        // border and the rounded bottom show.
        Column {
            id: column
            x: card.border.width
            y: card.border.width
            width: card.width - 2 * card.border.width

            Repeater {
                model: [services, settings]
                Column {
                    id: section
                    required property var modelData
                    required property int index
                    width: column.width
                    visible: section.modelData.count > 0
                    Text {
                        objectName: "settingsHomeHeader" + section.index
                        x: 20
                        topPadding: 16
                        bottomPadding: 8
                        width: section.width - 40
                        text: section.modelData.sectionTitle
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        color: ColorScheme.color("onSurfaceVariant")
                    }
                    ListView {
                        objectName: "settingsHomeSection" + section.index
                        width: section.width
                        height: contentHeight
                        interactive: false
                        model: section.modelData
                        delegate: ListItemDelegates {
                            rows: section.modelData
                            namedByKey: true
                        }
                    }
                    Item {
                        width: section.width
                        height: card.radius
                    }
                }
            }
        }
    }
}
