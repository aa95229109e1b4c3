/*
 * Drives a login through an embedded web view, with the system browser as the other route. start()
 * creates the runtime and loads the login address; the runtime's callbacks then feed page
 * progress, content checks and app links back into this state. An app link becomes a login
 * attempt, while the browser route starts a callback listener and waits for the app's loading flag
 * to rise. Coroutines share the runtime, the waiting and processing flags and the attempt counter,
 * so they recheck the page after awaits, and dispose() marks the page gone before it releases
 * anything.
 */
#include "app/account/view/web_login_page.h"

#include <QPointer>

#include "app/account/desktop_login_callback_server.h"
#include "app/account/view/qr_login_view.h"
#include "app/l10n/messages.h"
#include "app/platform/url_launcher_client.h"
#include "app/services/external_url/external_url.h"
#include "app/services/remote_config/remote_config_sync.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/shell/registry/registry_services.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/persist/persist_providers.h"
#include "app/state/provider/provider_container.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/state/derived/view_providers.h"
#include "app/ui/messages/app_message_overlay_state.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/ports/navigator_handle.h"
#include "app/ui/ports/user_interface_context.h"

namespace qirvo::account {

namespace {

const QString kWebView = QString::fromLatin1(kWebViewTag);
const QString kLogin = QStringLiteral("LOGIN");

void info(const QString& tag, const QString& text) { shell::AppLogger::logInfo(tag, text); }
void warn(const QString& text) { shell::AppLogger::logWarning(kWebView, text); }

}  // namespace

ExternalUrlCalls externalUrlCalls(state::ProviderContainer& container) {
  state::ProviderContainer* c = &container;
  // Looks the messenger up at call time, so these calls can be built before a host exists; using
  // one without a host throws. The raw container pointer means the container must outlive the
  // returned functions.
  const auto launcher = [c]() -> std::shared_ptr<platform::UrlLauncherClient> {
    platform::Messenger* messenger = c->read(state::hostMessengerProvider);
    if (!messenger) throw std::runtime_error("No host messenger");
    return platform::UrlLauncherClient::of(*messenger);
  };
  ExternalUrlCalls calls;
  calls.canOpen = [launcher](QUrl url) -> QCoro::Task<bool> {
    // The local shared pointer keeps the client alive until the awaited call has finished.
    const auto l = launcher();
    co_return co_await services::canOpenExternalUrl(*l, std::move(url));
  };
  calls.open = [launcher](QUrl url) -> QCoro::Task<bool> {
    const auto l = launcher();
    co_return co_await services::openExternalUrl(*l, std::move(url));
  };
  return calls;
}

WebLoginPageDependencies WebLoginPageDependencies::of(state::ProviderContainer& container, ui::ViewContextPtr context) {
  state::ProviderContainer* c = &container;
  WebLoginPageDependencies d;
  d.inAppLoginUrl = [c] { return QString::fromStdString(c->read(services::siteEndpointsProvider).inAppLoginUrl); };
  d.loginFromUrl = [c](QString url) -> QCoro::Task<LoginFromUrlResult> {
    const std::shared_ptr<LoginFromUrlService> service = c->read(loginFromUrlServiceProvider);
    co_return co_await service->loginFromUrl(std::move(url));
  };
  d.hasConnectionFailure = [c] { return c->read(services::remoteConfigStateStoreProvider).hasConnectionFailure; };
  d.appLoading = [c] { return c->read(state::runtimeAppStateProvider).loading; };
  d.buildBrowserLoginUrl = [c]() -> QCoro::Task<QString> { co_return co_await account::buildBrowserLoginUrl(*c); };
  // The listener is read once, when the page starts.
  const std::shared_ptr<DesktopLoginCallbackServer> server = container.read(desktopLoginCallbackServerProvider);
  // The server is captured by shared pointer, so it can still be stopped after the page is gone; a
  // null server makes this a no-op.
  d.stopCallbackServer = [server]() -> QCoro::Task<void> {
    if (server) co_await server->stop();
  };
  ExternalUrlCalls urls = externalUrlCalls(container);
  d.canOpenExternalUrl = std::move(urls.canOpen);
  d.openExternalUrl = std::move(urls.open);
  d.showMessage = [context](const QString& text) {
    if (context && context->mounted()) ui::showAppMessage(*context, text);
  };
  const std::shared_ptr<ui::NavigatorHandle> handle = container.read(ui::navigatorHandleProvider);
  const std::shared_ptr<ui::NavigatorKey> key = container.read(ui::navigatorKeyProvider);
  // The navigator is resolved from the key at each call, since it may not exist yet when the
  // dependencies are built or may have gone by the time of the pop.
  d.popUntilFirst = [key] {
    if (ui::Navigator* navigator = key ? ui::navigatorOf(*key) : nullptr) navigator->popUntilFirst();
  };
  d.canPop = [handle] { return handle && handle->canPop(); };
  d.pop = [handle] {
    if (handle) handle->pop();
  };
  d.timers = container.read(ui::uiTimerFactoryProvider);
  d.isTV = container.read(state::isTVProvider);
  return d;
}

std::unique_ptr<WebLoginPageState> createWebLoginPageState(state::ProviderContainer& container,
                                                           ui::ViewContextPtr context,
                                                           std::function<std::unique_ptr<WebLoginRuntime>()> createRuntime,
                                                           QObject* parent) {
  WebLoginPageDependencies deps = WebLoginPageDependencies::of(container, std::move(context));
  // Has to be set before the page is built: of() leaves it empty, and startWebView() treats an
  // empty factory as a failed start.
  deps.createRuntime = std::move(createRuntime);
  auto page = std::make_unique<WebLoginPageState>(std::move(deps), parent);
  WebLoginPageState* raw = page.get();
  auto sub = std::make_shared<state::ProviderSubscription>(container.listen(
      state::runtimeAppStateProvider.select([](const state::AppState& s) { return s.loading; }),
      [raw](const bool*, const bool& loading) { raw->setAppLoading(loading); }));
  // The listener holds a raw page pointer, so the subscription is stored in the page itself and
  // shares its lifetime.
  page->keepAlive.push_back(std::move(sub));
  return page;
}

WebLoginPageState::WebLoginPageState(WebLoginPageDependencies deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {
  // Reads the current value once, so a page opened while the app is already loading starts with
  // its input blocked.
  appLoading_ = deps_.appLoading && deps_.appLoading();
}

WebLoginPageState::~WebLoginPageState() { dispose(); }

QString WebLoginPageState::displayTitle() const {
  // A missing and an empty title both fall back to the localized login title.
  if (title_ && !title_->isEmpty()) return *title_;
  return l10n::Messages().loginAccount();
}

int WebLoginPageState::overlayMode() const {
  // Processing wins over waiting: with appLoading_ and waitingExternalBrowser_ both true the
  // result is 0, not 1.
  if (appLoading_ || processing_) return 0;
  if (waitingExternalBrowser_) return 1;
  return -1;
}

void WebLoginPageState::showMessage(const QString& text) {
  if (shown() && deps_.showMessage) deps_.showMessage(text);
}

void WebLoginPageState::start() {
  if (started_ || disposed_) return;
  started_ = true;
  shell::AppLogger::logInfo(QString(), QStringLiteral("WebLoginPage: initState"));
  async::spawnGuarded(startWebView(), "WebLoginPage.startWebView");
}

void WebLoginPageState::dispose() {
  if (disposed_) return;
  // Set first, so that a coroutine resuming later sees shown() as false and backs out. It also
  // turns the destructor's call into a no-op after an explicit dispose().
  disposed_ = true;
  checkTimers_.clear();
  // Moving the pointer out empties runtime_, while the lambda's copy keeps the runtime alive
  // through its asynchronous disposal. The failure is logged there because nobody waits for the
  // result.
  if (std::shared_ptr<WebLoginRuntime> runtime = std::move(runtime_)) {
    async::spawnGuarded(
        [runtime]() -> QCoro::Task<void> {
          try {
            co_await runtime->dispose();
          } catch (...) {
            warn(QStringLiteral("WebView runtime dispose failed: ") + shell::describeErrorForLog(std::current_exception()));
          }
        },
        "WebLoginPage.disposeRuntime");
  }
  stopCallbackServerSoon();
}

void WebLoginPageState::stopCallbackServerSoon() {
  if (!deps_.stopCallbackServer) return;
  async::spawnGuarded(deps_.stopCallbackServer(), "WebLoginPage.stopCallbackServer");
}

void WebLoginPageState::setAppLoading(bool loading) {
  if (appLoading_ == loading) return;
  appLoading_ = loading;
  // A login sent back by the browser is being processed.
  if (loading && waitingExternalBrowser_ && shown()) waitingExternalBrowser_ = false;
  update();
}

WebLoginRuntimeCallbacks WebLoginPageState::callbacks() {
  // The runtime can outlive the page, so every callback goes through this guarded pointer instead
  // of capturing this.
  const QPointer<WebLoginPageState> self(this);
  WebLoginRuntimeCallbacks cb;
  cb.isAppLink = [self](const QString& url) {
    if (!self || !self->shown()) return false;
    // Returning true claims the link for the app, and the login then runs on its own task because
    // this callback must answer at once. Any other address returns false.
    if (!url.startsWith(QLatin1String("qirvo://"))) return false;
    async::spawnGuarded(self->onAppSchemeUrl(url), "WebLoginPage.onAppSchemeUrl");
    return true;
  };
  cb.onPageStarted = [self] {
    if (!self || !self->shown()) return;
    self->loading_ = true;
    self->progress_ = 0;
    // A new page load drops the previous page's error and makes refresh available again.
    self->errorText_.reset();
    self->canRefresh_ = true;
    self->update();
  };
  cb.onProgress = [self](int percent) {
    if (!self || !self->shown()) return;
    // Out-of-range reports are pulled in, so 120 is stored as 100 and -5 as 0.
    self->progress_ = std::clamp(percent, 0, 100);
    self->update();
  };
  cb.onTitle = [self](std::optional<QString> title) {
    // An absent title keeps the last one known.
    if (!self || !self->shown() || !title) return;
    self->title_ = std::move(title);
    self->update();
  };
  cb.onPageFinished = [self] {
    if (!self || !self->shown()) return;
    self->loading_ = false;
    self->progress_ = 100;
    self->update();
    // A finished load does not prove that the page shows anything, so the visible content is
    // checked separately.
    async::spawnGuarded(self->checkPageContent(), "WebLoginPage.checkPageContent");
  };
  return cb;
}

QCoro::Task<void> WebLoginPageState::startWebView() {
  const QPointer<WebLoginPageState> self(this);
  std::exception_ptr failure;
  try {
    // A missing factory and a factory that returns null are thrown here to share the failure path
    // below with errors from initialize() and loadUrl().
    if (!deps_.createRuntime) throw std::runtime_error("no web view");
    runtime_ = std::shared_ptr<WebLoginRuntime>(deps_.createRuntime());
    if (!runtime_) throw std::runtime_error("no web view");
    // dispose() can empty runtime_ during an await; this copy keeps the object valid until the
    // coroutine ends.
    const std::shared_ptr<WebLoginRuntime> runtime = runtime_;
    co_await runtime->initialize(callbacks());
    if (!self || !self->shown()) co_return;
    const QString url = deps_.inAppLoginUrl ? deps_.inAppLoginUrl() : QString();
    co_await runtime->loadUrl(url);
    if (!self || !self->shown()) co_return;
    // Set after loadUrl() returns. It also adds a third app bar button, moving appBarLastIndex()
    // from 1 to 2.
    ready_ = true;
    canRefresh_ = true;
    update();
    info(kWebView, QStringLiteral("Mobile WebView: 已就绪"));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  info(kWebView, QStringLiteral("初始化 WebView 失败: ") + shell::describeErrorForLog(failure));
  if (!self || !self->shown()) co_return;
  loading_ = false;
  ready_ = false;
  // Without refresh the system browser is the one error action left. This must precede
  // setErrorActionIndex(), which clamps by it: an index of 1 becomes 0.
  canRefresh_ = false;
  errorText_ = l10n::Messages().cannotInitBrowser();
  setErrorActionIndex(errorActionIndex_);
  update();
}

QCoro::Task<void> WebLoginPageState::onAppSchemeUrl(QString url) {
  info(kLogin, QStringLiteral("收到登录回调: ") + webLoginUrlForLog(url));
  // Numbers the attempts so that the newest one owns the processing state. If a second link
  // arrives while the first is pending, the counter is 2; the first resumes with attempt 1, sees
  // the mismatch and leaves without clearing the overlay or showing a message.
  const int attempt = ++loginAttempt_;
  if (shown()) {
    processing_ = true;
    waitingExternalBrowser_ = false;
    update();
  }
  const QPointer<WebLoginPageState> self(this);
  // Both functions are copied into the frame, so they stay callable if the page is destroyed
  // during the login.
  const auto login = deps_.loginFromUrl;
  const auto hasConnectionFailure = deps_.hasConnectionFailure;
  std::optional<LoginFromUrlResult> result;
  std::exception_ptr failure;
  try {
    result = co_await login(url);
  } catch (...) {
    failure = std::current_exception();
  }
  // The pointer is tested before any member is read, as the page may no longer exist.
  if (!self || !self->shown() || self->loginAttempt_ != attempt) co_return;
  if (failure) {
    info(kLogin, QStringLiteral("处理登录回调失败: ") + shell::describeErrorForLog(failure));
    processing_ = false;
    update();
    showMessage(l10n::Messages().loginFailed());
    co_return;
  }
  if (result->type == LoginFromUrlResultType::success) {
    // processing_ stays true on success, so the overlay keeps blocking input while the navigator
    // returns to its first page.
    if (deps_.popUntilFirst) deps_.popUntilFirst();
    co_return;
  }
  processing_ = false;
  update();
  // A superseded login clears the overlay but shows no error, since another login has taken its
  // place.
  if (result->type == LoginFromUrlResultType::superseded) co_return;
  showMessage(loginFailureText(*result, hasConnectionFailure && hasConnectionFailure()));
}

QCoro::Task<void> WebLoginPageState::checkPageContent() {
  if (!shown() || !runtime_) co_return;
  const std::shared_ptr<WebLoginRuntime> runtime = runtime_;
  const QPointer<WebLoginPageState> self(this);
  co_await async::sleepFor(*deps_.timers, kWebLoginContentCheckDelay);
  // Beyond the page being gone, this drops the check if the runtime was released or replaced
  // during the delay.
  if (!self || !self->shown() || self->runtime_ != runtime) co_return;
  std::exception_ptr failure;
  try {
    const WebLoginPageSnapshot snapshot = co_await runtime->collectSnapshot();
    if (!self || !self->shown()) co_return;
    info(kWebView, QStringLiteral("Mobile WebView: 页面快照 ") + shell::SensitiveValue(snapshot.text()).toString() +
                       QStringLiteral(" (重试次数: %1/%2)").arg(recovery_.reloadCount).arg(recovery_.maxReloads));
    for (const QString& error : snapshot.recentErrors)
      warn(QStringLiteral("[WEBVIEW] Mobile WebView: 页面诊断错误 ") + shell::SensitiveValue(error).toString());
    // The policy picks the outcome: accept the page, reload it, or give up and show an error. A
    // reload that finishes calls onPageFinished, which brings another check, so the policy's limit
    // is what ends the cycle.
    switch (recovery_.decide(snapshot.contentOk())) {
      case WebLoginRecoveryDecision::none:
        info(kWebView, QStringLiteral("Mobile WebView: 页面可见内容检查通过"));
        errorText_.reset();
        update();
        // The script belongs to the loaded document, so it is injected again after each passed
        // check.
        if (deps_.isTV && ready_) co_await injectTvScript();
        break;
      case WebLoginRecoveryDecision::reload:
        info(kWebView, QStringLiteral("Mobile WebView: 页面可见内容不足，自动重新加载 (第 %1 次)").arg(recovery_.reloadCount));
        loading_ = true;
        errorText_.reset();
        canRefresh_ = true;
        update();
        // Goes straight to the runtime. This class's reload() would reset the retry count and so
        // defeat the limit.
        co_await runtime->reload();
        break;
      case WebLoginRecoveryDecision::showFailure:
        warn(QStringLiteral("Mobile WebView: 已达到最大重试次数，停止自动刷新"));
        loading_ = false;
        canRefresh_ = true;
        errorText_ = l10n::Messages().webLoginLoadFailedRetryHint();
        if (deps_.isTV) {
          // Puts the remote's focus on the refresh button: canRefresh_ was just set, so index 0
          // means refresh.
          focusArea_ = FocusArea::errorActions;
          errorActionIndex_ = 0;
        }
        update();
        break;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // A check that itself fails is logged and leaves the current error text alone, as it says
  // nothing about the page's content.
  if (failure) warn(QStringLiteral("Mobile WebView: 检查页面内容失败: ") + shell::describeErrorForLog(failure));
}

QCoro::Task<void> WebLoginPageState::injectTvScript() {
  if (!ready_ || !runtime_) co_return;
  const std::shared_ptr<WebLoginRuntime> runtime = runtime_;
  try {
    co_await runtime->runScript(webLoginTvNavigationScript());
    // Failures end inside this method, so a missing script does not count as a failed content
    // check.
    info(kWebView, QStringLiteral("TV D-pad 导航脚本已注入"));
  } catch (...) {
    info(kWebView, QStringLiteral("TV D-pad 导航脚本注入失败: ") + shell::describeErrorForLog(std::current_exception()));
  }
}

QCoro::Task<void> WebLoginPageState::reload() {
  // A reload asked for by the user gives the automatic recovery its full number of tries again.
  recovery_.reloadCount = 0;
  if (shown()) {
    loading_ = true;
    errorText_.reset();
    canRefresh_ = true;
    update();
  }
  if (!runtime_) co_return;
  const std::shared_ptr<WebLoginRuntime> runtime = runtime_;
  co_await runtime->reload();
}

QCoro::Task<void> WebLoginPageState::openInSystemBrowser() {
  const QPointer<WebLoginPageState> self(this);
  // Building the URL starts the callback listener, so every later exit without an opened browser
  // has to stop it. The stop function is copied because some of those exits run after the page is
  // gone.
  const auto stop = deps_.stopCallbackServer;
  const auto stopNow = [stop]() -> QCoro::Task<void> {
    if (stop) co_await stop();
  };
  const QString url = co_await deps_.buildBrowserLoginUrl();
  if (!self || !self->shown()) {
    co_await stopNow();
    co_return;
  }
  // Strict parsing yields an invalid QUrl for a malformed address instead of repairing it.
  const QUrl address(url, QUrl::StrictMode);
  bool canOpen = false;
  std::exception_ptr failure;
  try {
    canOpen = co_await deps_.canOpenExternalUrl(address);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || !self->shown()) {
    co_await stopNow();
    co_return;
  }
  if (failure || !canOpen) {
    if (failure) warn(QStringLiteral("Open external browser failed: ") + shell::describeErrorForLog(failure));
    co_await stopNow();
    if (self && self->shown()) showMessage(l10n::Messages().cannotOpenBrowser());
    co_return;
  }
  // Set before the browser is asked to open, so a login that comes back while that call is still
  // pending finds the waiting state and can clear it.
  waitingExternalBrowser_ = true;
  update();
  bool opened = false;
  try {
    opened = co_await deps_.openExternalUrl(address);
  } catch (const services::ExternalUrlRefusedError&) {
    // Only the scheme: the address comes from the remote configuration.
    info(kWebView, QStringLiteral("cannot open an address of scheme \"%1\"").arg(address.scheme()));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || !self->shown()) {
    co_await stopNow();
    co_return;
  }
  // The listener and the waiting overlay stay up here, because the login is still to arrive from
  // the browser.
  if (opened) co_return;
  if (failure) warn(QStringLiteral("Open external browser failed: ") + shell::describeErrorForLog(failure));
  co_await abandonBrowser();
}

QCoro::Task<void> WebLoginPageState::abandonBrowser() {
  if (!shown()) co_return;
  waitingExternalBrowser_ = false;
  update();
  showMessage(l10n::Messages().cannotOpenBrowser());
  // Copied before the await, and no member is used after it, so the page may go while the listener
  // stops.
  const auto stop = deps_.stopCallbackServer;
  if (stop) co_await stop();
}

void WebLoginPageState::close() {
  if (!shown()) return;
  stopCallbackServerSoon();
  waitingExternalBrowser_ = false;
  update();
  // Popping comes last because it can take this page down; no member is touched afterwards.
  if (deps_.canPop && deps_.canPop() && deps_.pop) deps_.pop();
}

void WebLoginPageState::popIfPossible() {
  // Leaves the listener alone; dispose() stops it when the page is removed.
  if (shown() && deps_.canPop && deps_.canPop() && deps_.pop) deps_.pop();
}

void WebLoginPageState::refreshPressed() { async::spawnGuarded(reload(), "WebLoginPage.reload"); }
void WebLoginPageState::systemBrowserPressed() {
  async::spawnGuarded(openInSystemBrowser(), "WebLoginPage.openInSystemBrowser");
}

void WebLoginPageState::focusAppBar(int index) {
  if (!deps_.isTV) return;
  // Assigned directly because setAppBarIndex() emits the change signal for both values.
  focusArea_ = FocusArea::appBar;
  setAppBarIndex(index);
}

void WebLoginPageState::setFocusArea(FocusArea area) {
  if (focusArea_ == area) return;
  focusArea_ = area;
  update();
}
void WebLoginPageState::setAppBarIndex(int index) {
  // The range follows the visible buttons: index 2 is kept when the page is ready and becomes 1
  // when it is not. The signal is sent even for an unchanged index.
  appBarIndex_ = std::clamp(index, 0, appBarLastIndex());
  update();
}
void WebLoginPageState::setErrorActionIndex(int index) {
  // Depends on canRefresh_: with refresh available 0 and 1 are valid, without it every index
  // becomes 0.
  errorActionIndex_ = std::clamp(index, 0, errorActionLastIndex());
  update();
}

}  // namespace qirvo::account
