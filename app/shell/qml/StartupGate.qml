import QtQuick
import QtQuick.Controls
import Qirvo.Ui
import Qirvo.Shell

// The window's only page: the start-up step screen while the app initializer
// runs, then a spinner while the stored session loads, then the login page or
// the home page. Focus given to the gate goes on to the page it shows.
FocusScope {
    id: gate

    property Route route

    objectName: "startupGate"
    focus: true

    StartupGateModel {
        id: gateModel
    }

    Loader {
        id: content
        anchors.fill: parent
        focus: true
        onLoaded: (item as Item)?.forceActiveFocus()
    }

    // The pages come from their own modules; they get the gate's route.
    function showPage() {
        if (gateModel.view === StartupGateModel.Login)
            content.setSource("qrc:/Qirvo/Account/qml/LoginPage.qml", { route: gate.route });
        else if (gateModel.view === StartupGateModel.Home)
            content.setSource("qrc:/Qirvo/Ui/qml/HomePage.qml", { route: gate.route });
        else if (gateModel.view === StartupGateModel.Loading)
            content.sourceComponent = loadingView;
        else
            content.setSource("StartupScreen.qml", { model: gateModel });
    }

    Connections {
        target: gateModel
        function onViewChanged() { gate.showPage(); }
    }
    Component.onCompleted: gate.showPage()

    Component {
        id: loadingView
        Rectangle {
            objectName: "startupGateLoading"
            color: ColorScheme.color("surface")
            BusyIndicator {
                anchors.centerIn: parent
                running: true
            }
        }
    }
}
