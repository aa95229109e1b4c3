#pragma once
// The web login page's web view: Qt WebEngine's QML view, driven through the
// page's view glue (WebLoginWebView.qml), with a profile of its own per page
// (off the record, no cookies, empty storage), every "qirvo:" request failed
// and unknown schemes refused, so no other application's handler is reached.
//
// The site's page sees the two channel objects of a small main-world shim;
// its messages are relayed through an application-world web channel, so the
// channel transport never enters the site's world.
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QUrl>
#include <QVariant>
#include <QWebEngineUrlSchemeHandler>
#include <QtQml/qqmlregistration.h>

#include <map>
#include <memory>
#include <optional>

#include "app/account/web/web_login_runtime.h"
#include "app/state/async/completer.h"

class QQuickWebEngineProfile;
class QQmlWebChannel;

namespace qirvo::account {

inline constexpr const char* kAppUrlScheme = "qirvo";

// Before the application object: without it the engine never reports a
// navigation to "qirvo:" (it treats the scheme as unknown).
void registerWebLoginUrlScheme();

// Fails every request of the app's scheme: the page takes those links over
// before they load, and nothing may answer them.
class FailingUrlSchemeHandler final : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;
};

// The application world's end of the channel.
class WebLoginChannelReceiver final : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  std::function<void(const QString& channel, const QString& message)> onMessage;
  Q_INVOKABLE void postMessage(const QString& channel, const QString& message) {
    if (onMessage) onMessage(channel, message);
  }
};

// Logs one diagnostics message as the channel receives it.
void logWebLoginDiagnosticsMessage(const QString& message);

class WebEngineLoginRuntime final : public QObject, public WebLoginRuntime {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the web login page")
 public:
  // `glue` is the view glue item; it holds the WebEngineView as `webView`.
  explicit WebEngineLoginRuntime(QQuickItem* glue);
  ~WebEngineLoginRuntime() override;

  QCoro::Task<void> initialize(WebLoginRuntimeCallbacks callbacks) override;
  QCoro::Task<void> loadUrl(QString url) override;
  QCoro::Task<void> reload() override;
  QCoro::Task<void> runScript(QString script) override;
  // `script` is an expression (a trailing ";" is allowed).
  QCoro::Task<QString> evaluateScript(QString script) override;
  QCoro::Task<void> installDiagnostics() override;
  QCoro::Task<WebLoginPageSnapshot> collectSnapshot() override;
  QCoro::Task<void> dispose() override;

  // From the glue's handlers. True: the navigation is taken over (rejected).
  Q_INVOKABLE bool navigationRequested(const QUrl& url);
  Q_INVOKABLE void newWindowRequested(const QUrl& url);
  // status: WebEngineView's LoadStatus (0 started, 1 stopped, 2 succeeded, 3 failed).
  Q_INVOKABLE void loadingChanged(int status, const QUrl& url, const QString& errorString, int errorCode);
  Q_INVOKABLE void progressChanged(int percent);
  Q_INVOKABLE void scriptFinished(int id, const QVariant& result);

  QQuickWebEngineProfile* profile() const;
  qint64 renderProcessPid() const;
  QQuickItem* webView() const;

 private:
  QCoro::Task<QVariant> run(QString wrapped);
  bool handOver(const QUrl& url);

  QPointer<QQuickItem> glue_;
  QPointer<QQuickWebEngineProfile> profile_;
  QPointer<QQmlWebChannel> channel_;
  WebLoginChannelReceiver receiver_;
  FailingUrlSchemeHandler schemeHandler_;
  WebLoginRuntimeCallbacks callbacks_;
  std::map<int, async::Completer<QVariant>> pending_;
  int nextScript_ = 0;
  bool disposed_ = false;
};

}  // namespace qirvo::account
