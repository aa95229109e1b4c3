import QtQuick
import QtWebEngine
import Qirvo.Account

// The web view of the web login page and its handlers; the runtime in C++
// decides what each navigation does.
Item {
    id: glue

    property WebEngineLoginRuntime runtime: null
    readonly property alias webView: web

    objectName: "webLoginWebView"

    // Runs one page script; its result goes back to the runtime by id.
    function runScript(id, script) {
        web.runJavaScript(script, function (result) {
            if (glue.runtime)
                glue.runtime.scriptFinished(id, result === undefined ? null : result);
        });
    }

    WebEngineView {
        id: web

        anchors.fill: parent
        onNavigationRequested: request => {
            if (glue.runtime && glue.runtime.navigationRequested(request.url))
                request.reject();
        }
        onNewWindowRequested: request => {
            if (glue.runtime)
                glue.runtime.newWindowRequested(request.requestedUrl);
        }
        onLoadingChanged: info => {
            if (glue.runtime)
                glue.runtime.loadingChanged(info.status, info.url, info.errorString, info.errorCode);
        }
        onLoadProgressChanged: {
            if (glue.runtime)
                glue.runtime.progressChanged(web.loadProgress);
        }
        // Page text (the installer's lines too) never reaches the log in the clear.
        onJavaScriptConsoleMessage: (level, message, lineNumber, sourceID) => {}
    }
}
