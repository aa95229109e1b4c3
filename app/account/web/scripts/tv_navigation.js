// Remote-control navigation over the login form: a highlight the application
// moves and activates; the page itself never sees a key. Once per document.
(function () {
  if (window.__tvDpadInjected) return;
  window.__tvDpadInjected = true;

  var style = document.createElement("style");
  style.textContent = ".__tv-focus{outline:3px solid #6366f1 !important;outline-offset:4px !important;}";
  (document.head || document.documentElement).appendChild(style);

  var current = null;
  var suppressUntil = 0;

  function visible(el) {
    if (!el || !el.getBoundingClientRect) return false;
    var r = el.getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0)) return false;
    var s = window.getComputedStyle(el);
    return s.display !== "none" && s.visibility !== "hidden" && s.opacity !== "0";
  }
  function pageCandidates() {
    var selectors = ["#email", "#password", ".geetest_btn_click", ".geetest_btn", "button.login", "#telegram-login-button"];
    var out = [];
    selectors.forEach(function (sel) {
      var el = document.querySelector(sel);
      if (el && visible(el) && out.indexOf(el) < 0) out.push(el);
    });
    return out;
  }
  function popupCandidates() {
    var out = [];
    function add(el) { if (visible(el) && out.indexOf(el) < 0) out.push(el); }
    var closeSel = "[aria-label],[title],.close,.btn-close,[class*='close'],[class*='Close'],[class*='dismiss'],[class*='Dismiss'],[data-close],[data-dismiss]";
    Array.prototype.forEach.call(document.querySelectorAll(closeSel), function (el) {
      var label = ((el.getAttribute("aria-label") || "") + " " + (el.getAttribute("title") || "")).toLowerCase();
      var cls = el.getAttribute("class") || "";
      var looksClose = label.indexOf("close") >= 0 || label.indexOf("dismiss") >= 0 ||
        /(^|\s)(close|btn-close)(\s|$)/.test(cls) || /close|Close|dismiss|Dismiss/.test(cls) ||
        el.hasAttribute("data-close") || el.hasAttribute("data-dismiss");
      if (looksClose) add(el);
    });
    var rootSel = "[role='dialog'],.modal,.popup,.dialog,.popover,.tg_popup,.tgme_widget_login_modal,.tgme_widget_login_dialog";
    Array.prototype.forEach.call(document.querySelectorAll(rootSel), function (root) {
      if (!visible(root)) return;
      Array.prototype.forEach.call(root.querySelectorAll("button,[role='button'],a[href],[tabindex]"), function (el) {
        if (el.hasAttribute("tabindex") && el.getAttribute("tabindex") === "-1") return;
        add(el);
      });
    });
    return out;
  }
  function candidates() {
    var popup = popupCandidates();
    if (popup.length) return { list: popup, inPopup: true };
    return { list: pageCandidates(), inPopup: false };
  }
  function highlight(el) {
    if (current && current !== el) current.classList.remove("__tv-focus");
    try { if (document.activeElement && document.activeElement.blur) document.activeElement.blur(); } catch (e) {}
    try { var sel = window.getSelection && window.getSelection(); if (sel) sel.removeAllRanges(); } catch (e) {}
    current = el;
    el.classList.add("__tv-focus");
    try { el.scrollIntoView({ behavior: "smooth", block: "center" }); } catch (e) {}
  }

  window.__tvFocusFirst = function () {
    var c = candidates();
    if (!c.list.length) return false;
    highlight(c.list[0]);
    return true;
  };
  window.__tvMove = function (d) {
    var c = candidates();
    var list = c.list;
    if (!list.length) return JSON.stringify({ moved: false, inPopup: c.inPopup, atStart: true, atEnd: true });
    var at = list.indexOf(current);
    var moved = false;
    if (at < 0) { at = 0; highlight(list[0]); moved = true; }
    else if (at + d >= 0 && at + d < list.length) { at += d; highlight(list[at]); moved = true; }
    return JSON.stringify({ moved: moved, inPopup: c.inPopup, atStart: at === 0, atEnd: at === list.length - 1, index: at, length: list.length });
  };
  window.__tvClick = function () {
    if (current) { try { current.click(); } catch (e) {} }
    var tries = 0;
    var timer = setInterval(function () {
      tries++;
      var popup = popupCandidates();
      if (popup.length) { highlight(popup[0]); clearInterval(timer); }
      else if (tries >= 8) clearInterval(timer);
    }, 250);
  };
  window.__tvBlurActiveElement = function () {
    try { if (document.activeElement && document.activeElement.blur) document.activeElement.blur(); } catch (e) {}
  };
  window.__tvSuppressNativeFocus = function (ms) {
    suppressUntil = Date.now() + (Number(ms) || 0);
  };
  document.addEventListener("focusin", function (event) {
    if (Date.now() >= suppressUntil) return;
    var target = event.target;
    setTimeout(function () {
      try { if (target && target.blur) target.blur(); } catch (e) {}
      window.__tvBlurActiveElement();
    }, 0);
  }, true);
  window.__tvGetCurrentInfo = function () {
    if (!current) return "{}";
    var r = current.getBoundingClientRect();
    var label = "";
    if (current.id) {
      var labels = document.querySelectorAll("label[for]");
      for (var i = 0; i < labels.length; i++)
        if (labels[i].getAttribute("for") === current.id) { label = (labels[i].textContent || "").trim(); break; }
    }
    var info = { tag: current.tagName, type: current.getAttribute("type") || current.type || "", id: current.id || "",
      value: current.value === undefined ? "" : String(current.value), label: label,
      cx: r.left + r.width / 2, cy: r.top + r.height / 2 };
    if (typeof current.className === "string") info.className = current.className;
    return JSON.stringify(info);
  };
  function swallow(event) { event.preventDefault(); event.stopImmediatePropagation(); }
  window.addEventListener("keydown", swallow, true);
  window.addEventListener("keyup", swallow, true);

  setTimeout(function () {
    var email = document.querySelector("#email");
    if (email) highlight(email);
  }, 500);
})();
