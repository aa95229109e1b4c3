#pragma once
// The pure pieces of the embedded web login: what a page snapshot says, when
// a page counts as showing content, how many automatic reloads follow each
// other, how script results and log texts are read and cut, and the script
// texts the page runs (Qt resources under :/qirvo/web_login/).
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace qirvo::account {

inline constexpr const char* kWebViewTag = "WEBVIEW";
inline constexpr qsizetype kWebLoginLogTextLimit = 2000;

// Up to `limit` characters unchanged; longer: the first `limit` and "...(truncated)".
QString cutWebLoginText(const QString& text, qsizetype limit = kWebLoginLogTextLimit);

// An address as log lines hold it: sensitive, and the value of "token" left out.
QString webLoginUrlForLog(const QString& url);

enum class WebLoginRecoveryDecision { none, reload, showFailure };

struct WebLoginRecoveryPolicy {
  int maxReloads = 3;
  int reloadCount = 0;
  // Content ok resets the series; otherwise a reload while the series allows one.
  WebLoginRecoveryDecision decide(bool contentOk);
};

struct WebLoginPageSnapshot {
  QString readyState;
  QString href;
  QString title;
  int bodyHtmlLength = 0;
  int bodyTextLength = 0;
  int bodyChildCount = 0;
  int bodyWidth = 0;
  int bodyHeight = 0;
  QString rootSelector;
  int rootHtmlLength = 0;
  int rootTextLength = 0;
  int rootWidth = 0;
  int rootHeight = 0;
  int visibleElementCount = 0;
  int viewportWidth = 0;
  int viewportHeight = 0;
  double devicePixelRatio = 0;
  QStringList recentErrors;  // each cut to 2000 characters

  // "readyState=complete title=\"…\" html=… … href=…", the order the log reads.
  QString text() const;
  // A box, text and any body HTML at all.
  bool contentOk() const;
  bool operator==(const WebLoginPageSnapshot&) const = default;
};

// Reads the snapshot script's result tolerantly (a quoted JSON literal is
// unwrapped once, numbers may come as text, anything unreadable reads as 0 or
// empty); throws std::runtime_error when the result is not a JSON object.
WebLoginPageSnapshot readWebLoginPageSnapshot(const QString& result);

// A TV script's result as an object: a quoted result is one JSON string
// literal decoded once; anything but an object gives an empty object.
QJsonObject decodeTvScriptResult(const QString& result);

// `text` as a JavaScript string literal: JSON with U+2028 and U+2029 escaped,
// so no page text can end the literal or the line.
QString javaScriptStringLiteral(const QString& text);

// Sets the value of the element with `elementId` to `text` and fires "input"
// and "change" (bubbling) on it. Both are literals, never script.
QString tvWriteBackScript(const QString& elementId, const QString& text);

// The page scripts.
QString webLoginDiagnosticsScript();
QString webLoginSnapshotScript();
QString webLoginTvNavigationScript();
// The main-world shim that gives the site's page the two channel objects.
QString webLoginChannelShimScript();

}  // namespace qirvo::account
