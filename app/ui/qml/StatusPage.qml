import QtQuick
import Qirvo.Ui

// The host's status page: what the preflight reported and, as list rows,
// which channels and plugins the host opened.

Rectangle {
    id: page
    objectName: "qirvoStatusPage"
    property Route route
    property string report: ""
    property var channels: []
    property var plugins: []
    color: "#f4f6fa"

    Rectangle {
        id: header
        objectName: "statusHeader"
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 64
        color: "#1f4e8c"
        Text {
            anchors { left: parent.left; leftMargin: 24; verticalCenter: parent.verticalCenter }
            text: "QirvoVPN"
            color: "white"
            font.pixelSize: 24
            font.bold: true
        }
        Text {
            anchors { right: parent.right; rightMargin: 24; verticalCenter: parent.verticalCenter }
            text: "Host started, preflight passed"
            color: "#dbe6f5"
            font.pixelSize: 14
        }
    }

    Flickable {
        anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: parent.bottom; margins: 24 }
        contentHeight: column.height
        clip: true
        Column {
            id: column
            width: parent.width
            spacing: 8
            Text { text: "Startup diagnostics"; font.pixelSize: 16; font.bold: true; color: "#1d2733" }
            Rectangle {
                width: parent.width
                height: reportText.implicitHeight + 24
                color: "white"
                border.color: "#d0d7e2"
                radius: 4
                Text {
                    id: reportText
                    objectName: "statusReport"
                    x: 12; y: 12
                    width: parent.width - 24
                    text: page.report
                    textFormat: Text.PlainText
                    font.family: "monospace"
                    font.pixelSize: 13
                    wrapMode: Text.Wrap
                    color: "#1d2733"
                }
            }
            StatusRows {
                width: parent.width
                title: "Host channels"
                texts: page.channels
            }
            StatusRows {
                width: parent.width
                title: "Plugins"
                texts: page.plugins
            }
            Text {
                width: parent.width
                topPadding: 8
                text: "The application's own screens are not part of this build yet."
                font.pixelSize: 13
                color: "#4a5768"
            }
        }
    }
}
