import QtQuick
import QtQuick.Controls
import Qirvo.Ui

// Above every page while TUN mode lacks the administrator permission it needs,
// once start-up has completed: an orange strip with "Authorize". Off the mobile
// layout an empty band of 28 comes first.
Column {
    id: banner

    objectName: "tun-banner"
    visible: model.shown
    height: visible ? implicitHeight : 0

    TunPermissionBannerModel {
        id: model
    }

    Item {
        objectName: "tunBannerBand"
        width: banner.width
        height: model.mobile ? 0 : 28
        visible: !model.mobile
    }

    Rectangle {
        objectName: "tunBannerStrip"
        width: banner.width
        implicitHeight: Math.max(label.implicitHeight, action.implicitHeight) + 12
        color: "#EF6C00"

        Text {
            id: icon
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            text: "admin_panel_settings"
            font.family: Icons.family
            font.pixelSize: 14
            color: "white"
        }
        Text {
            id: label
            objectName: "tunBannerText"
            anchors { left: icon.right; leftMargin: 6; right: action.left; rightMargin: 6
                      verticalCenter: parent.verticalCenter }
            text: model.text
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 11
            color: "white"
        }
        AbstractButton {
            id: action
            objectName: "tunBannerAuthorize"
            anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
            leftPadding: 6; rightPadding: 6; topPadding: 2; bottomPadding: 2
            Accessible.name: model.actionLabel
            onClicked: model.authorize()
            HoverHandler { cursorShape: Qt.PointingHandCursor }
            contentItem: Text {
                text: model.actionLabel
                textFormat: Text.PlainText
                font.pixelSize: 11
                font.bold: true
                color: "white"
            }
            background: Item {}
        }
    }
}
