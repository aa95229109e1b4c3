// The two channel objects the site's page sees. Each posted text is handed to
// the application's isolated world through a DOM event (a text: objects do
// not cross worlds); the web channel
// transport itself never enters this world.
(function () {
  if (window.QirvoInAppBrowser && window.QirvoWebLoginDiagnostics) return;
  function channel(name) {
    return Object.freeze({
      postMessage: function (message) {
        try {
          document.dispatchEvent(new CustomEvent("__qirvo_channel_message", { detail: JSON.stringify({ channel: name, message: String(message) }) }));
        } catch (e) {}
      }
    });
  }
  Object.defineProperty(window, "QirvoInAppBrowser", { value: channel("QirvoInAppBrowser"), configurable: false });
  Object.defineProperty(window, "QirvoWebLoginDiagnostics", { value: channel("QirvoWebLoginDiagnostics"), configurable: false });
})();
