import QtQuick
import Qirvo.Proxies

// The three list models of the proxies pages side by side, each drawn by its
// delegate; the taps the delegates send are counted here.
Rectangle {
    id: host

    required property var groups
    required property var members
    required property var providers
    property string membersGroup: "G"
    property string membersGroupType: "Selector"
    property var taps: []

    color: "white"

    Row {
        anchors.fill: parent
        spacing: 8

        ListView {
            objectName: "groupList"
            width: 360
            height: parent.height
            spacing: 8
            model: host.groups
            delegate: ProxyGroupRowDelegate {
                width: 360
                onToggleRequested: name => host.taps = host.taps.concat(["toggle:" + name])
                onRevealRequested: name => host.taps = host.taps.concat(["reveal:" + name])
            }
        }
        ListView {
            objectName: "memberList"
            width: 240
            height: parent.height
            spacing: 8
            reuseItems: true
            model: host.members
            delegate: ProxyMemberDelegate {
                width: 240
                groupName: host.membersGroup
                groupType: host.membersGroupType
                onTapped: (name, current) => host.taps = host.taps.concat([(current ? "test:" : "select:") + name])
                onDelayTapped: name => host.taps = host.taps.concat(["delay:" + name])
            }
        }
        ListView {
            objectName: "providerList"
            width: 300
            height: parent.height
            model: host.providers
            delegate: ExternalProviderDelegate {}
        }
    }
}
