/*
 * Turns what the page scripts hand back into typed values, and turns texts into pieces of script
 * or log lines. Results of both kinds go through unquote() first; the snapshot reader then throws
 * on anything but an object, while the TV reader gives an empty one. A snapshot's contentOk() is
 * the kind of answer the recovery policy's decide() takes, and the policy's reload count is the
 * one state kept between calls. Text going the other way is made a JavaScript literal before it
 * enters a script.
 */
#include "app/account/web/web_login_content.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>
#include <stdexcept>

#include "app/shell/logging/log_safe_text.h"
#include "app/shell/sensitive/sensitive_value.h"

namespace qirvo::account {

namespace {

double numberOf(const QJsonValue& v) {
  if (v.isDouble()) return v.toDouble();
  if (v.isString()) {
    bool ok = false;
    const double d = v.toString().trimmed().toDouble(&ok);
    if (ok && std::isfinite(d)) return d;
  }
  return 0;
}

// The range is checked before the cast, because converting a double that does not fit an int is
// undefined. 12.6 rounds to 13; 3000000000 gives 0 and is not clamped.
int intOf(const QJsonValue& v) {
  const double d = numberOf(v);
  if (!std::isfinite(d) || d > 2147483647.0 || d < -2147483648.0) return 0;
  return static_cast<int>(std::lround(d));
}

// Null, missing keys, arrays and objects all read as empty text.
QString textOf(const QJsonValue& v) {
  if (v.isString()) return v.toString();
  if (v.isDouble()) return QString::number(v.toDouble());
  if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  return QString();
}

// A result that starts and ends with a double quote is a JSON string literal.
QString unquote(const QString& result) {
  // Whatever cannot be unwrapped comes back trimmed, so the caller's own parse decides about it.
  const QString t = result.trimmed();
  if (t.size() < 2 || !t.startsWith(QLatin1Char('"')) || !t.endsWith(QLatin1Char('"'))) return t;
  // QJsonDocument parses only an array or object at the top level, so the literal is put in
  // brackets. The size check below catches text such as "a","b", which starts and ends with quotes
  // but gives two elements.
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + t.toUtf8() + QByteArray("]"));
  if (!doc.isArray() || doc.array().size() != 1 || !doc.array().at(0).isString()) return t;
  return doc.array().at(0).toString();
}

QString resourceText(const char* name) {
  QFile file(QStringLiteral(":/qirvo/web_login/") + QLatin1String(name));
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(std::string("missing page script ") + name);
  return QString::fromUtf8(file.readAll());
}

}  // namespace

// The mark comes on top of the limit: with the default of 2000, a text of 2001 characters becomes
// 2014 long.
QString cutWebLoginText(const QString& text, qsizetype limit) {
  if (text.size() <= limit) return text;
  return text.left(limit) + QStringLiteral("...(truncated)");
}

QString webLoginUrlForLog(const QString& url) { return shell::SensitiveValue(shell::redactLinkToken(url)).toString(); }

// With maxReloads 3, failures one to three answer reload and the fourth showFailure. The count
// then stays at 3, so later failures also answer showFailure until one good page sets it back to
// 0.
WebLoginRecoveryDecision WebLoginRecoveryPolicy::decide(bool contentOk) {
  if (contentOk) {
    reloadCount = 0;
    return WebLoginRecoveryDecision::none;
  }
  if (reloadCount < maxReloads) {
    ++reloadCount;
    return WebLoginRecoveryDecision::reload;
  }
  return WebLoginRecoveryDecision::showFailure;
}

QString WebLoginPageSnapshot::text() const {
  // Joined piece by piece: page texts may hold "%1" and must stay as they are.
  const auto n = [](int v) { return QString::number(v); };
  return QStringLiteral("readyState=") + readyState + QStringLiteral(" title=\"") + title + QStringLiteral("\" html=") +
         n(bodyHtmlLength) + QStringLiteral(" text=") + n(bodyTextLength) + QStringLiteral(" children=") +
         n(bodyChildCount) + QStringLiteral(" body=") + n(bodyWidth) + QLatin1Char('x') + n(bodyHeight) +
         QStringLiteral(" root=") + rootSelector + QStringLiteral(" rootHtml=") + n(rootHtmlLength) +
         QStringLiteral(" rootText=") + n(rootTextLength) + QStringLiteral(" rootSize=") + n(rootWidth) +
         QLatin1Char('x') + n(rootHeight) + QStringLiteral(" viewport=") + n(viewportWidth) + QLatin1Char('x') +
         n(viewportHeight) + QStringLiteral(" dpr=") + QString::number(devicePixelRatio, 'f', 2) +
         QStringLiteral(" visible=") + n(visibleElementCount) + QStringLiteral(" errors=") +
         QString::number(recentErrors.size()) + QStringLiteral(" href=") + href;
}

// More than two visible elements stand in for both the box and the text, which covers pages whose
// body and root measure 0x0. A 1280x720 body with no text and two visible elements is not ok: it
// has a box but no text.
bool WebLoginPageSnapshot::contentOk() const {
  const bool hasBox = (bodyWidth > 0 && bodyHeight > 0) || (rootWidth > 0 && rootHeight > 0) || visibleElementCount > 2;
  const bool hasText = bodyTextLength > 0 || rootTextLength > 0 || visibleElementCount > 2;
  return hasText && hasBox && bodyHtmlLength >= 1;
}

WebLoginPageSnapshot readWebLoginPageSnapshot(const QString& result) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(unquote(result).toUtf8(), &error);
  if (!doc.isObject()) throw std::runtime_error("page snapshot is not a JSON object");
  const QJsonObject o = doc.object();
  WebLoginPageSnapshot s;
  s.readyState = textOf(o.value(QLatin1String("readyState")));
  s.href = textOf(o.value(QLatin1String("href")));
  s.title = textOf(o.value(QLatin1String("title")));
  s.bodyHtmlLength = intOf(o.value(QLatin1String("bodyHtmlLength")));
  s.bodyTextLength = intOf(o.value(QLatin1String("bodyTextLength")));
  s.bodyChildCount = intOf(o.value(QLatin1String("bodyChildCount")));
  // A missing or null rectangle leaves both sizes at their default of 0, which contentOk() reads
  // as no box.
  const QJsonValue body = o.value(QLatin1String("bodyRect"));
  if (body.isObject()) {
    s.bodyWidth = intOf(body.toObject().value(QLatin1String("width")));
    s.bodyHeight = intOf(body.toObject().value(QLatin1String("height")));
  }
  s.rootSelector = textOf(o.value(QLatin1String("rootSelector")));
  s.rootHtmlLength = intOf(o.value(QLatin1String("rootHtmlLength")));
  s.rootTextLength = intOf(o.value(QLatin1String("rootTextLength")));
  const QJsonValue root = o.value(QLatin1String("rootRect"));
  if (root.isObject()) {
    s.rootWidth = intOf(root.toObject().value(QLatin1String("width")));
    s.rootHeight = intOf(root.toObject().value(QLatin1String("height")));
  }
  s.visibleElementCount = intOf(o.value(QLatin1String("visibleElementCount")));
  s.viewportWidth = intOf(o.value(QLatin1String("viewportWidth")));
  s.viewportHeight = intOf(o.value(QLatin1String("viewportHeight")));
  s.devicePixelRatio = numberOf(o.value(QLatin1String("devicePixelRatio")));
  const QJsonValue errors = o.value(QLatin1String("recentErrors"));
  if (errors.isArray()) {
    for (const QJsonValue& e : errors.toArray()) {
      // A JSON document needs an object or array at its top, so an object is written as it is and
      // other non-text values inside an array: 42 becomes [42].
      const QString t = e.isString() ? e.toString()
                                     : QString::fromUtf8(QJsonDocument(e.isObject() ? QJsonDocument(e.toObject())
                                                                                    : QJsonDocument(QJsonArray{e}))
                                                             .toJson(QJsonDocument::Compact));
      s.recentErrors << cutWebLoginText(t);
    }
  }
  return s;
}

QJsonObject decodeTvScriptResult(const QString& result) {
  const QJsonDocument doc = QJsonDocument::fromJson(unquote(result).toUtf8());
  return doc.isObject() ? doc.object() : QJsonObject();
}

// The text is serialized as a one-element array, which leaves quotes, backslashes and control
// characters to Qt's JSON writer.
QString javaScriptStringLiteral(const QString& text) {
  QString json = QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact));
  json = json.mid(1, json.size() - 2);  // the array's brackets
  // JSON allows these two separators unescaped inside a string, but JavaScript before ES2019
  // treats them as line ends there.
  json.replace(QChar(0x2028), QStringLiteral("\\u2028"));
  json.replace(QChar(0x2029), QStringLiteral("\\u2029"));
  return json;
}

QString tvWriteBackScript(const QString& elementId, const QString& text) {
  // Assigning value from script fires no events, so both are sent by hand for page code that
  // listens to them. The two literals go in through one arg() call: with chained calls, a "%2"
  // inside the element id would be replaced by the text.
  return QStringLiteral(
             "(function(){var el=document.getElementById(%1);if(!el)return false;el.value=%2;"
             "el.dispatchEvent(new Event('input',{bubbles:true}));"
             "el.dispatchEvent(new Event('change',{bubbles:true}));return true;})();")
      .arg(javaScriptStringLiteral(elementId), javaScriptStringLiteral(text));
}

// These four read their resource anew on each call and throw std::runtime_error when it cannot be
// opened.
QString webLoginDiagnosticsScript() { return resourceText("diagnostics.js"); }
QString webLoginSnapshotScript() { return resourceText("snapshot.js"); }
QString webLoginTvNavigationScript() { return resourceText("tv_navigation.js"); }
QString webLoginChannelShimScript() { return resourceText("channel_shim.js"); }

}  // namespace qirvo::account
