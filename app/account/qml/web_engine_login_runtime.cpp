/*
 * Drives the login page's web view through property and method names on a QML item, and turns its
 * events into the page's callbacks. initialize() gives the view a new profile, a web channel and
 * two injected scripts, and has to come before loadUrl(). A script leaves through run() under a
 * numbered entry in pending_ and its answer returns through scriptFinished(), which completes the
 * waiting coroutine's future. Page events arrive from the glue and are ignored once disposed_ is
 * set. dispose() only quiets the view; the destructor deletes the view, channel and profile.
 */
#include "app/account/qml/web_engine_login_runtime.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QQmlWebChannel>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEngineScript>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QtWebEngineQuick/QQuickWebEngineProfile>

#include <stdexcept>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/shell/sensitive/sensitive_value.h"

namespace qirvo::account {

namespace {

const QString kWebView = QString::fromLatin1(kWebViewTag);
// The view is reached by property name, so these QML enum values are passed as plain numbers.
constexpr int kApplicationWorld = 1;       // WebEngineScript.ApplicationWorld
constexpr int kDisallowUnknownSchemes = 1;  // WebEngineSettings.DisallowUnknownUrlSchemes

void info(const QString& text) { shell::AppLogger::logInfo(kWebView, text); }

// The engine's threads in this process free a page's objects over the next
// moments, into their own heap arenas, which keep the pages: without a trim
// the web login's visits left up to 10 MiB more resident each. Once they are
// done, the free pages go back to the system.
constexpr int kHeapTrimDelayMs = 3000;

void trimHeapLater() {
#if defined(__GLIBC__)
  // The application is the timer's context, not the runtime, which is already being destroyed when
  // this is called. If the application goes first, the timer never fires.
  if (QCoreApplication* app = QCoreApplication::instance())
    QTimer::singleShot(kHeapTrimDelayMs, app, [] { malloc_trim(0); });
#endif
}

// Relays the shim's DOM events to the receiver, queued until the channel is up.
QString relayScript() {
  // The library source leads the same script because it defines the QWebChannel that the relay
  // constructs. The ";" in front of the relay keeps the two apart whatever the library text ends
  // with. Events whose detail isn't JSON, or has no string channel, are dropped.
  QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("qwebchannel.js is missing");
  return QString::fromUtf8(file.readAll()) + QStringLiteral(R"(
;(function () {
  var receiver = null, queue = [];
  document.addEventListener("__qirvo_channel_message", function (event) {
    var m;
    try { m = JSON.parse(String(event.detail)); } catch (e) { return; }
    if (!m || typeof m.channel !== "string") return;
    if (receiver) receiver.postMessage(m.channel, String(m.message)); else queue.push(m);
  });
  new QWebChannel(qt.webChannelTransport, function (channel) {
    receiver = channel.objects.receiver;
    queue.splice(0).forEach(function (m) { receiver.postMessage(m.channel, String(m.message)); });
  });
})();
)");
}

QWebEngineScript userScript(const QString& name, const QString& source, quint32 world) {
  QWebEngineScript s;
  s.setName(name);
  s.setSourceCode(source);
  // At document creation the script runs before the page's own scripts, so the shim is in place
  // when they first look for it and the relay is listening.
  s.setInjectionPoint(QWebEngineScript::DocumentCreation);
  s.setWorldId(world);
  s.setRunsOnSubFrames(true);
  return s;
}

// A runnable script whose exception comes back as {error}.
QString guarded(const QString& body) {
  // The line breaks around the body keep a trailing "//" comment in it from swallowing the
  // wrapper's end. A body that returns at its top level skips {ok:true}, and unwrap() then reports
  // it as not run.
  return QStringLiteral("(function(){try{\n") + body +
         QStringLiteral("\n;return {ok:true};}catch(e){return {error:String((e&&e.stack)||e)};}})()");
}
QString guardedExpression(QString expression) {
  // The expression is placed inside parentheses, where a ";" would be a syntax error:
  // "document.title; " becomes "document.title".
  expression = expression.trimmed();
  while (expression.endsWith(QLatin1Char(';'))) expression.chop(1);
  return QStringLiteral("(function(){try{return {ok:true,value:(\n") + expression +
         QStringLiteral("\n)};}catch(e){return {error:String((e&&e.stack)||e)};}})()");
}

// Turns the wrappers' result map back into a value or an exception. A script that doesn't even
// parse never reaches its own catch and leaves no map, so a missing "ok" counts as a failure too.
QVariant unwrap(const QVariant& result) {
  const QVariantMap map = result.toMap();
  if (map.contains(QStringLiteral("error")))
    throw std::runtime_error(map.value(QStringLiteral("error")).toString().toStdString());
  if (!map.value(QStringLiteral("ok")).toBool()) throw std::runtime_error("the script did not run");
  return map.value(QStringLiteral("value"));
}

}  // namespace

void registerWebLoginUrlScheme() {
  QWebEngineUrlScheme scheme(kAppUrlScheme);
  // Path syntax has no host part: whatever follows "qirvo:" is taken as the path.
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
  // Neither local nor secure: a page of the web may navigate to it, and that
  // navigation is what the page intercepts.
  scheme.setFlags({});
  QWebEngineUrlScheme::registerScheme(scheme);
}

void FailingUrlSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  job->fail(QWebEngineUrlRequestJob::RequestDenied);
}

// The text comes from the page, so it is cut and passed through SensitiveValue before it is
// logged.
void logWebLoginDiagnosticsMessage(const QString& message) {
  shell::AppLogger::logWarning(kWebView, QStringLiteral("Mobile WebView diagnostics: ") +
                                             shell::SensitiveValue(cutWebLoginText(message)).toString());
}

WebEngineLoginRuntime::WebEngineLoginRuntime(QQuickItem* glue) : glue_(glue) {
  // Captures nothing, so a late message touches no state of the runtime.
  receiver_.onMessage = [](const QString& channel, const QString& message) {
    // QirvoInAppBrowser's messages are ignored.
    if (channel == QLatin1String("QirvoWebLoginDiagnostics")) logWebLoginDiagnosticsMessage(message);
  };
}

WebEngineLoginRuntime::~WebEngineLoginRuntime() {
  // Set before the loop: a coroutine resumed by its error finds run() refusing, so it can't add to
  // pending_ while the loop walks it. Page events are ignored from here on as well.
  disposed_ = true;
  for (auto& [id, completer] : pending_) completer.completeError(std::make_exception_ptr(std::runtime_error("web view gone")));
  pending_.clear();
  // The view goes first, then its page, then the profile that served them.
  if (QQuickItem* view = webView()) delete view;
  // The channel and profile hold pointers to receiver_ and schemeHandler_. Those are members,
  // destroyed only after this body, so they outlive both. A QPointer whose object is already gone
  // gives null, and deleting null does nothing.
  delete channel_.data();
  delete profile_.data();
  trimHeapLater();
}

QQuickItem* WebEngineLoginRuntime::webView() const {
  if (!glue_) return nullptr;
  return qvariant_cast<QQuickItem*>(glue_->property("webView"));
}

QQuickWebEngineProfile* WebEngineLoginRuntime::profile() const { return profile_.data(); }

qint64 WebEngineLoginRuntime::renderProcessPid() const {
  QQuickItem* view = webView();
  return view ? view->property("renderProcessPid").toLongLong() : 0;
}

// Prepares the view, and loads nothing. If a step is refused it throws; a profile or channel made
// by then stays in its member for the destructor to delete.
QCoro::Task<void> WebEngineLoginRuntime::initialize(WebLoginRuntimeCallbacks callbacks) {
  info(QStringLiteral("Mobile WebView: 开始初始化"));
  QQuickItem* view = webView();
  if (!view) throw std::runtime_error("no web view");
  callbacks_ = std::move(callbacks);

  // Created without a parent, so the destructor alone decides when it goes, which has to be after
  // the view that uses it.
  profile_ = new QQuickWebEngineProfile();
  profile_->setOffTheRecord(true);
  profile_->setPersistentCookiesPolicy(QQuickWebEngineProfile::NoPersistentCookies);
  profile_->installUrlSchemeHandler(kAppUrlScheme, &schemeHandler_);
  profile_->cookieStore()->deleteAllCookies();
  info(QStringLiteral("Mobile WebView: 已清除 Cookie"));
  if (!view->setProperty("profile", QVariant::fromValue(profile_.data()))) throw std::runtime_error("profile refused");

  QObject* settings = qvariant_cast<QObject*>(view->property("settings"));
  if (!settings) throw std::runtime_error("no web view settings");
  settings->setProperty("javascriptEnabled", true);
  settings->setProperty("unknownUrlSchemePolicy", kDisallowUnknownSchemes);
  // Lets scripts ask for a new window; newWindowRequested() then opens the address in this same
  // view.
  settings->setProperty("javascriptCanOpenWindows", true);

  // The channels. The profile is new and off the record: its storage is empty.
  channel_ = new QQmlWebChannel();
  channel_->registerObject(QStringLiteral("receiver"), &receiver_);
  // The engine offers qt.webChannelTransport only in this world, so it has to be the world the
  // relay script runs in.
  view->setProperty("webChannelWorld", kApplicationWorld);
  if (!view->setProperty("webChannel", QVariant::fromValue(channel_.data()))) throw std::runtime_error("channel refused");
  QObject* scripts = qvariant_cast<QObject*>(view->property("userScripts"));
  if (!scripts) throw std::runtime_error("no user scripts");
  // invokeMethod returns false when the collection has no matching insert, which the check after
  // both calls turns into an exception.
  const bool shim = QMetaObject::invokeMethod(
      scripts, "insert",
      Q_ARG(QWebEngineScript, userScript(QStringLiteral("qirvo-channels"), webLoginChannelShimScript(), QWebEngineScript::MainWorld)));
  const bool relay = QMetaObject::invokeMethod(
      scripts, "insert", Q_ARG(QWebEngineScript, userScript(QStringLiteral("qirvo-relay"), relayScript(), kApplicationWorld)));
  if (!shim || !relay) throw std::runtime_error("page scripts refused");
  info(QStringLiteral("Mobile WebView: 控制器配置完成"));
  co_return;
}

// Returns as soon as the load is asked for; its outcome arrives later in loadingChanged().
QCoro::Task<void> WebEngineLoginRuntime::loadUrl(QString url) {
  info(QStringLiteral("Mobile WebView: 开始加载 URL: ") + webLoginUrlForLog(url));
  const QUrl address(url, QUrl::StrictMode);
  // Strict parsing accepts a relative address such as "login/start" as valid, so the empty scheme
  // needs its own test.
  if (!address.isValid() || address.scheme().isEmpty()) throw std::runtime_error("URL without a scheme");
  QQuickItem* view = webView();
  if (!view) throw std::runtime_error("web view gone");
  view->setProperty("url", address);
  info(QStringLiteral("Mobile WebView: loadRequest 已调用"));
  co_return;
}

QCoro::Task<void> WebEngineLoginRuntime::reload() {
  QQuickItem* view = webView();
  if (!view) throw std::runtime_error("web view gone");
  QMetaObject::invokeMethod(view, "reload");
  co_return;
}

// Sends one wrapped script to the glue and waits for the answer with the same id. Ids only count
// up, so a late answer can't be taken for a newer script's.
QCoro::Task<QVariant> WebEngineLoginRuntime::run(QString wrapped) {
  if (disposed_ || !glue_) throw std::runtime_error("web view gone");
  const int id = ++nextScript_;
  // The entry exists before the call, so an answer that arrives during the call still finds it.
  // The future is kept apart from the entry, which scriptFinished() erases before completing it.
  auto future = pending_[id].future();
  if (!QMetaObject::invokeMethod(glue_, "runScript", Q_ARG(QVariant, id), Q_ARG(QVariant, wrapped))) {
    // No answer will come for this id, so its entry must not stay behind.
    pending_.erase(id);
    throw std::runtime_error("the view cannot run scripts");
  }
  co_return co_await future;
}

void WebEngineLoginRuntime::scriptFinished(int id, const QVariant& result) {
  auto it = pending_.find(id);
  // An id without an entry is ignored: its script was already answered or its entry removed.
  if (it == pending_.end()) return;
  // Taken out of the map before completing, so whatever the resumed coroutine does, such as
  // running another script, meets a map that no longer holds this id.
  async::Completer<QVariant> completer = it->second;
  pending_.erase(it);
  completer.complete(result);
}

QCoro::Task<void> WebEngineLoginRuntime::runScript(QString script) {
  const QVariant result = co_await run(guarded(script));
  unwrap(result);
}

// Gives a string result as it is and other values as JSON text. A script that yields undefined or
// null counts as failed.
QCoro::Task<QString> WebEngineLoginRuntime::evaluateScript(QString script) {
  const QVariant result = co_await run(guardedExpression(script));
  const QVariant value = unwrap(result);
  if (!value.isValid() || value.isNull()) throw std::runtime_error("the script gave no result");
  if (value.typeId() == QMetaType::QString) co_return value.toString();
  // The value is wrapped in a list to make a JSON document, and the brackets are cut off again: 42
  // becomes "[42]", then "42]", then "42".
  co_return QString::fromUtf8(QJsonDocument::fromVariant(QVariantList{value}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// Failures are logged and go no further, so the page-finished steps that follow this call still
// run.
QCoro::Task<void> WebEngineLoginRuntime::installDiagnostics() {
  try {
    co_await runScript(webLoginDiagnosticsScript());
  } catch (...) {
    shell::AppLogger::logWarning(kWebView, QStringLiteral("Mobile WebView: 诊断脚本注入失败: ") +
                                               shell::describeErrorForLog(std::current_exception()));
  }
}

QCoro::Task<WebLoginPageSnapshot> WebEngineLoginRuntime::collectSnapshot() {
  // The page's state comes back as one string, which readWebLoginPageSnapshot() then parses.
  const QString text = co_await evaluateScript(webLoginSnapshotScript());
  co_return readWebLoginPageSnapshot(text);
}

QCoro::Task<void> WebEngineLoginRuntime::dispose() {
  // Set before the view is sent to about:blank, because that load raises events of its own that
  // must not reach the page. scriptFinished() doesn't test this flag, so scripts still waiting can
  // get their answer.
  disposed_ = true;
  callbacks_ = {};
  if (QQuickItem* view = webView()) {
    QMetaObject::invokeMethod(view, "stop");
    view->setProperty("url", QUrl(QStringLiteral("about:blank")));
  }
  co_return;
}

bool WebEngineLoginRuntime::handOver(const QUrl& url) {
  const QString text = url.toString(QUrl::FullyEncoded);
  info(QStringLiteral("WebView: onNavigationRequest ") + webLoginUrlForLog(text));
  // Without an isAppLink callback no link is taken over, and the navigation goes on in the view.
  return callbacks_.isAppLink && callbacks_.isAppLink(text);
}

bool WebEngineLoginRuntime::navigationRequested(const QUrl& url) {
  // False lets the navigation through, which the about:blank load of dispose() relies on.
  if (disposed_) return false;
  return handOver(url);
}

void WebEngineLoginRuntime::newWindowRequested(const QUrl& url) {
  // App links are tested here too, so one opened in a new window is handed over and not loaded.
  if (disposed_ || handOver(url)) return;
  // No second window: the page opens here.
  if (QQuickItem* view = webView()) view->setProperty("url", url);
}

void WebEngineLoginRuntime::loadingChanged(int status, const QUrl& url, const QString& errorString, int errorCode) {
  if (disposed_) return;
  const QString address = webLoginUrlForLog(url.toString(QUrl::FullyEncoded));
  // A failed load (3) logs its error and then counts as finished like a successful one (2). A
  // stopped load (1) reaches no callback.
  switch (status) {
    case 0:
      info(QStringLiteral("WebView: onPageStarted ") + address);
      if (callbacks_.onPageStarted) callbacks_.onPageStarted();
      break;
    case 2:
    case 3: {
      if (status == 3)
        info(QStringLiteral("资源加载错误 - ") + shell::SensitiveValue(errorString).toString() + QStringLiteral(" (") +
             QString::number(errorCode) + QStringLiteral(")"));
      info(QStringLiteral("WebView: onPageFinished ") + address);
      const QPointer<WebEngineLoginRuntime> self(this);
      // The pointer is a parameter and not a capture: a coroutine copies its parameters into its
      // frame, while captures would die with this temporary lambda at its first suspension.
      [](QPointer<WebEngineLoginRuntime> self) -> QCoro::Task<void> {
        co_await self->installDiagnostics();
        // The runtime may have been disposed of or deleted while the diagnostics script was
        // running.
        if (!self || self->disposed_) co_return;
        if (self->callbacks_.onPageFinished) self->callbacks_.onPageFinished();
        QQuickItem* view = self->webView();
        const QString title = view ? view->property("title").toString() : QString();
        // An empty title is passed on as no title.
        if (self->callbacks_.onTitle) self->callbacks_.onTitle(title.isEmpty() ? std::nullopt : std::optional(title));
      }(self);
      break;
    }
    default: break;
  }
}

void WebEngineLoginRuntime::progressChanged(int percent) {
  if (disposed_) return;
  if (callbacks_.onProgress) callbacks_.onProgress(percent);
}

}  // namespace qirvo::account
