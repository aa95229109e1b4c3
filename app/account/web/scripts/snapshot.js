// What the loaded document shows, as JSON text. Bounded: 800 elements, 5 errors.
(function () {
  function rect(el) {
    if (!el || !el.getBoundingClientRect) return { width: 0, height: 0 };
    var r = el.getBoundingClientRect();
    return { width: Math.round(r.width), height: Math.round(r.height) };
  }
  function visible(el) {
    var r = el.getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0)) return false;
    var s = window.getComputedStyle(el);
    return s.display !== "none" && s.visibility !== "hidden" && parseFloat(s.opacity) > 0;
  }
  function cut(text) { return text.length > 2000 ? text.slice(0, 2000) + "...(truncated)" : text; }
  var body = document.body;
  var root = document.querySelector("#app,#root,[data-reactroot],main");
  var count = 0;
  if (body) {
    var all = body.getElementsByTagName("*");
    for (var i = 0; i < all.length && i < 800; i++) if (visible(all[i])) count++;
  }
  var errors = [];
  var state = window.__qirvoWebLoginDiagnostics;
  if (state && Array.isArray(state.errors)) {
    errors = state.errors.slice(-5).map(function (e) {
      try { return cut(JSON.stringify(e)); } catch (x) { return cut(String(e)); }
    });
  }
  return JSON.stringify({
    readyState: String(document.readyState),
    href: String(location.href),
    title: String(document.title || ""),
    bodyHtmlLength: body ? body.innerHTML.length : 0,
    bodyTextLength: body ? (body.innerText || "").trim().length : 0,
    bodyChildCount: body ? body.children.length : 0,
    bodyRect: rect(body),
    rootSelector: root ? (root.id ? "#" + root.id : root.tagName.toLowerCase()) : "",
    rootHtmlLength: root ? root.innerHTML.length : 0,
    rootTextLength: root ? (root.innerText || "").trim().length : 0,
    rootRect: rect(root),
    visibleElementCount: count,
    viewportWidth: window.innerWidth || 0,
    viewportHeight: window.innerHeight || 0,
    devicePixelRatio: window.devicePixelRatio || 0,
    recentErrors: errors
  });
})();
