#pragma once
// The embedded web login page's state: the web view's start, every page's
// load and content check, the login links the site navigates to, and the
// login in the system browser. After every await it acts only while the page
// is shown; a disposed page changes nothing and shows nothing.
//
//   auto page = std::make_unique<WebLoginPageState>(WebLoginPageDependencies::of(container, context));
//   page->start();            // the view's creation step
//   ...
//   page->dispose();          // the view's removal
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include "app/account/login_from_url_service.h"
#include "app/account/web/web_login_runtime.h"
#include "app/state/async/timer_factory.h"
#include "app/ui/ports/view_context.h"

namespace qirvo::state {
class ProviderContainer;
class ProviderSubscription;
}  // namespace qirvo::state

namespace qirvo::account {

inline constexpr std::chrono::milliseconds kWebLoginContentCheckDelay{800};

// Outside URLs opened through the host's launcher, found in the container at
// each call (the login and web login pages share them).
struct ExternalUrlCalls {
  std::function<QCoro::Task<bool>(QUrl url)> canOpen;
  std::function<QCoro::Task<bool>(QUrl url)> open;  // throws for a refused scheme
};
ExternalUrlCalls externalUrlCalls(state::ProviderContainer& container);

struct WebLoginPageDependencies {
  std::function<std::unique_ptr<WebLoginRuntime>()> createRuntime;
  std::function<QString()> inAppLoginUrl;
  std::function<QCoro::Task<LoginFromUrlResult>(QString url)> loginFromUrl;
  std::function<bool()> hasConnectionFailure;
  std::function<bool()> appLoading;
  // Starts the callback listener and gives the browser's login URL.
  std::function<QCoro::Task<QString>()> buildBrowserLoginUrl;
  std::function<QCoro::Task<void>()> stopCallbackServer;
  std::function<QCoro::Task<bool>(QUrl url)> canOpenExternalUrl;
  // Throws services::ExternalUrlRefusedError for a scheme it does not open.
  std::function<QCoro::Task<bool>(QUrl url)> openExternalUrl;
  std::function<void(const QString& text)> showMessage;  // on the page's context
  std::function<void()> popUntilFirst;
  std::function<bool()> canPop;
  std::function<void()> pop;
  std::shared_ptr<async::TimerFactory> timers;
  bool isTV = false;

  // The app's: the page's context for messages, the root navigator, the
  // single callback listener, the launcher of the host. `createRuntime` is
  // left to the view (it owns the web view).
  static WebLoginPageDependencies of(state::ProviderContainer& container, ui::ViewContextPtr context);
};

class WebLoginPageState : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool ready READ ready NOTIFY changed)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorTextOrEmpty NOTIFY changed)
  Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
  Q_PROPERTY(bool canRefresh READ canRefresh NOTIFY changed)
  Q_PROPERTY(QString displayTitle READ displayTitle NOTIFY changed)
  Q_PROPERTY(int progress READ progress NOTIFY changed)
  Q_PROPERTY(bool processing READ processing NOTIFY changed)
  Q_PROPERTY(bool waitingExternalBrowser READ waitingExternalBrowser NOTIFY changed)
  Q_PROPERTY(bool appLoading READ appLoading NOTIFY changed)
  Q_PROPERTY(bool inputBlocked READ inputBlocked NOTIFY changed)
  Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY changed)
  // -1: no overlay, else a LoginBlockingOverlayMode (0 processing, 1 waiting).
  Q_PROPERTY(int overlayMode READ overlayMode NOTIFY changed)
  Q_PROPERTY(bool isTV READ isTV CONSTANT)
  Q_PROPERTY(int focusArea READ focusAreaValue NOTIFY changed)
  Q_PROPERTY(int appBarIndex READ appBarIndex NOTIFY changed)
  Q_PROPERTY(int errorActionIndex READ errorActionIndex NOTIFY changed)

 public:
  enum class FocusArea { appBar, errorActions, web };
  Q_ENUM(FocusArea)

  explicit WebLoginPageState(WebLoginPageDependencies deps, QObject* parent = nullptr);
  ~WebLoginPageState() override;

  // The creation step: starts the web view without waiting for it.
  Q_INVOKABLE void start();
  // The removal: the runtime is disposed (a failure logged), the listener stopped.
  Q_INVOKABLE void dispose();
  bool shown() const { return !disposed_; }

  QCoro::Task<void> startWebView();
  QCoro::Task<void> onAppSchemeUrl(QString url);
  QCoro::Task<void> checkPageContent();
  QCoro::Task<void> reload();
  QCoro::Task<void> openInSystemBrowser();
  void close();
  // The app bar's back on TV: pops the navigator when it can.
  void popIfPossible();
  // AppState.loading as it changes; a login from the browser has arrived.
  void setAppLoading(bool loading);

  Q_INVOKABLE void refreshPressed();
  Q_INVOKABLE void systemBrowserPressed();
  Q_INVOKABLE void closePressed() { close(); }
  // A tap on an app-bar button moves the TV focus to it first.
  Q_INVOKABLE void focusAppBar(int index);

  // The callbacks the runtime gets; each acts only while the page is shown.
  WebLoginRuntimeCallbacks callbacks();

  bool ready() const { return ready_; }
  bool loading() const { return loading_; }
  const std::optional<QString>& errorText() const { return errorText_; }
  QString errorTextOrEmpty() const { return errorText_.value_or(QString()); }
  bool hasError() const { return errorText_.has_value(); }
  bool canRefresh() const { return canRefresh_; }
  const std::optional<QString>& title() const { return title_; }
  QString displayTitle() const;
  int progress() const { return progress_; }
  bool processing() const { return processing_; }
  bool waitingExternalBrowser() const { return waitingExternalBrowser_; }
  bool appLoading() const { return appLoading_; }
  bool inputBlocked() const { return appLoading_ || processing_ || waitingExternalBrowser_; }
  bool canGoBack() const { return !appLoading_ && !processing_; }
  int overlayMode() const;
  bool isTV() const { return deps_.isTV; }
  int loginAttempt() const { return loginAttempt_; }
  const WebLoginRecoveryPolicy& recovery() const { return recovery_; }
  WebLoginRuntime* runtime() const { return runtime_.get(); }
  std::shared_ptr<WebLoginRuntime> sharedRuntime() const { return runtime_; }
  FocusArea focusArea() const { return focusArea_; }
  int focusAreaValue() const { return static_cast<int>(focusArea_); }
  int appBarIndex() const { return appBarIndex_; }
  int errorActionIndex() const { return errorActionIndex_; }

  // The TV focus, clamped into the ranges of the buttons shown.
  void setFocusArea(FocusArea area);
  void setAppBarIndex(int index);
  void setErrorActionIndex(int index);
  int appBarLastIndex() const { return ready_ ? 2 : 1; }
  int errorActionLastIndex() const { return canRefresh_ ? 1 : 0; }

  // After a passed content check in the TV layout.
  QCoro::Task<void> injectTvScript();

 signals:
  void changed();

 private:
  QCoro::Task<void> abandonBrowser();
  void stopCallbackServerSoon();
  void update() { emit changed(); }
  void showMessage(const QString& text);

  WebLoginPageDependencies deps_;
  std::shared_ptr<WebLoginRuntime> runtime_;
  WebLoginRecoveryPolicy recovery_;
  bool ready_ = false;
  bool loading_ = true;
  std::optional<QString> errorText_;
  bool canRefresh_ = true;
  std::optional<QString> title_;
  int progress_ = 0;
  bool processing_ = false;
  int loginAttempt_ = 0;
  bool waitingExternalBrowser_ = false;
  bool appLoading_ = false;
  FocusArea focusArea_ = FocusArea::web;
  int appBarIndex_ = 0;
  int errorActionIndex_ = 0;
  bool started_ = false;
  bool disposed_ = false;
  std::vector<std::unique_ptr<async::Timer>> checkTimers_;
 public:
  // Subscriptions the app's wiring keeps for the page's life.
  std::vector<std::shared_ptr<void>> keepAlive;
};

// The page of the app: its dependencies, and AppState.loading followed for
// the page's life.
std::unique_ptr<WebLoginPageState> createWebLoginPageState(state::ProviderContainer& container,
                                                           ui::ViewContextPtr context,
                                                           std::function<std::unique_ptr<WebLoginRuntime>()> createRuntime,
                                                           QObject* parent = nullptr);

}  // namespace qirvo::account
