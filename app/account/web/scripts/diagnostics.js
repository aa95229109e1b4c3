// Records the page's uncaught errors and unhandled rejections and hands each
// to the application's diagnostics channel. Once per document.
(function () {
  if (window.__qirvoWebLoginDiagnosticsInstalled) return "already-installed";
  window.__qirvoWebLoginDiagnosticsInstalled = true;
  var state = window.__qirvoWebLoginDiagnostics;
  if (!state || typeof state !== "object") state = window.__qirvoWebLoginDiagnostics = {};
  if (!Array.isArray(state.errors)) state.errors = [];
  function cut(value) {
    var text = String(value === undefined || value === null ? "" : value);
    return text.length > 1200 ? text.slice(0, 1200) + "...(truncated)" : text;
  }
  function describe(error) {
    if (error && error.stack) return error.stack;
    if (error && error.message) return error.message;
    return error;
  }
  function record(type, payload) {
    var entry;
    try {
      entry = { type: type, payload: payload, time: new Date().toISOString(), href: String(location.href), title: String(document.title) };
      state.errors.push(entry);
      while (state.errors.length > 20) state.errors.shift();
    } catch (e) { return; }
    var text;
    try { text = "[QIRVO_WEBVIEW_DIAG] " + JSON.stringify(entry); } catch (e) { return; }
    try { console.error(text); } catch (e) {}
    try {
      var channel = window.QirvoWebLoginDiagnostics;
      if (channel && typeof channel.postMessage === "function") channel.postMessage(text);
    } catch (e) {}
  }
  window.addEventListener("error", function (event) {
    try {
      record("error", {
        message: cut(event.message),
        source: cut(event.filename),
        line: event.lineno || 0,
        column: event.colno || 0,
        error: cut(describe(event.error !== undefined && event.error !== null ? event.error : event.message))
      });
    } catch (e) {}
  });
  window.addEventListener("unhandledrejection", function (event) {
    try { record("unhandledrejection", { reason: cut(describe(event.reason)) }); } catch (e) {}
  });
  return "installed";
})();
