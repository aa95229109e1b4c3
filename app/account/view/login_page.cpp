/*
 * Runs the login page: web, QR and browser registration routes, the site code field and the repair
 * of secure storage. LoginPageDependencies::of() wraps the application's services in callables,
 * LoginPageState holds the logic and calls nothing but those, and LoginPageModel joins both to QML
 * and the providers. Button presses go from the model to the state, and the state's changed()
 * signal is forwarded back to the bindings. Since the page can close during any await, the state's
 * coroutines check a QPointer before touching members again.
 */
#include "app/account/view/login_page.h"

#include <QPointer>

#include "app/account/view/qr_login_view.h"
#include "app/account/view/web_login_page.h"
#include "app/l10n/messages.h"
#include "app/services/external_url/external_url.h"
#include "app/services/remote_config/remote_config_start.h"
#include "app/services/remote_config/remote_config_sync.h"
#include "app/services/update/qr_link_dialog.h"
#include "app/shell/crash/release_info.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/registry/registry_services.h"
#include "app/shell/startup/platform_info.h"
#include "app/state/actions/async_guard.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/derived/view_providers.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/persist/persist_providers.h"
#include "app/state/persist/secure_storage.h"
#include "app/state/provider/provider_bridge.h"
#include "app/ui/dialogs/app_dialog.h"
#include "app/ui/navigation/nav_attached.h"
#include "app/ui/navigation/navigator.h"
#include "app/ui/navigation/route.h"
#include "app/ui/ports/user_interface_context.h"

namespace qirvo::account {

namespace {
const QString kRepairTitle = QStringLiteral("修复安全存储");
}

// The callables keep a plain pointer to the container, which must therefore outlive them. Most
// read their provider when called and so see its current value; the navigator key, the external
// address calls and isTV are read once, here.
LoginPageDependencies LoginPageDependencies::of(state::ProviderContainer& container, ui::ViewContextPtr context,
                                                std::function<ui::Navigator*()> navigator) {
  state::ProviderContainer* c = &container;
  LoginPageDependencies d;
  d.siteCode = [c] { return QString::fromStdString(c->read(services::siteEndpointsProvider).siteCode); };
  d.browserRegisterUrl = [c] {
    return QString::fromStdString(c->read(services::siteEndpointsProvider).browserRegisterUrl);
  };
  d.hasConnectionFailure = [c] { return c->read(services::remoteConfigStateStoreProvider).hasConnectionFailure; };
  // The shared pointer is a local of the coroutine, which keeps the storage alive until the answer
  // has come.
  d.needsRepair = [c]() -> QCoro::Task<bool> {
    const std::shared_ptr<state::SecureStorage> storage = c->read(state::secureStorageProvider);
    co_return co_await storage->needsMacEncryptedStorageRepair();
  };
  d.guardedRepair = [c]() -> QCoro::Task<std::optional<bool>> {
    const std::shared_ptr<ui::AsyncActionRunner> runner = c->read(ui::asyncGuardProvider);
    // Only trivially destructible captures, and a named options value: g++ 12
    // destroys owning captures and temporaries of a co_await twice.
    state::SecureStorage* storage = c->read(state::secureStorageProvider).get();
    const ui::GuardOptions options{.label = kRepairTitle, .loading = true, .asMessage = false};
    auto guarded = ui::guardAsync(
        runner, [storage]() -> QCoro::Task<bool> { co_return co_await storage->repairMacEncryptedStorage(); }, options);
    const ui::Result<bool> result = co_await std::move(guarded);
    // None means the guarded run itself failed, whereas false is the repair's own answer.
    // repairSecureStorage() reports success for neither.
    if (!result.isSuccess()) co_return std::nullopt;
    co_return result.data;
  };
  d.confirm = [c](QString message, QString title, QString confirmLabel) -> QCoro::Task<std::optional<bool>> {
    const std::shared_ptr<ui::DialogPresenter> presenter = c->read(ui::dialogPresenterProvider);
    co_return co_await presenter->confirm(std::move(message), std::move(title), std::move(confirmLabel));
  };
  // Goes through the presenter and needs no page, unlike showPageMessage, which drops its text
  // once the page's context is unmounted.
  d.showMessage = [c](const QString& text) { c->read(ui::dialogPresenterProvider)->showMessage(text); };
  d.showPageMessage = [context](const QString& text) {
    if (context && context->mounted()) ui::showAppMessage(*context, text);
  };
  // The setter is copied into the coroutine before it is awaited, so a provider that changes
  // meanwhile does not affect the call in progress.
  d.setSiteCode = [c](QString code) -> QCoro::Task<bool> {
    const services::SiteCodeSetter setter = c->read(services::siteCodeSetterProvider);
    co_return co_await setter(code.toStdString());
  };
  const std::shared_ptr<ui::NavigatorKey> key = container.read(ui::navigatorKeyProvider);
  // The navigator is looked up at the press, not here, because the page may not be in the tree
  // yet. The nearest one wins; the application's key is the fallback, and with neither the press
  // is only logged.
  d.pushWebLogin = [navigator, key] {
    ui::Navigator* target = navigator ? navigator() : nullptr;
    if (!target && key) target = ui::navigatorOf(*key);
    if (!target) {
      shell::AppLogger::logWarning(QStringLiteral("LOGIN"), QStringLiteral("no navigator for the web login"));
      return;
    }
    target->push(new ui::WebLoginRoute(QUrl(QString::fromLatin1(kWebLoginPageUrl))));
  };
  // Fresh dependencies are built for each opening, so no state is carried over from an earlier QR
  // dialog.
  d.showQrLogin = [c, context]() -> QCoro::Task<void> {
    co_await showQrLoginDialog(context, QrLoginDependencies::of(*c));
  };
  d.showQrLink = [context](QString url) -> QCoro::Task<void> {
    co_await services::showQrLinkDialog(context, std::move(url), std::nullopt);
  };
  ExternalUrlCalls urls = externalUrlCalls(container);
  d.canOpenExternalUrl = std::move(urls.canOpen);
  d.openExternalUrl = std::move(urls.open);
  d.showSiteCodeInfo = [c, context]() -> QCoro::Task<void> {
    const l10n::Messages m;
    auto model = ui::makeDialogModel<ui::AppDialogModel>(ui::AppDialogModel::Fields{.title = m.siteCodeInfoLink()});
    ui::AppDialogModel* raw = model.get();
    // Set after creation because the button closes its own model. The capture is a plain pointer:
    // a shared one, stored inside the model's action, would form a cycle and the model would never
    // be freed.
    model->setActions({{.label = m.close(), .onPressed = [raw] { raw->close(QVariant()); },
                        .role = ui::DialogActionRole::Primary}});
    const QString text = m.siteCodeInfoDescription();
    // The builder shares ownership of the model, so the model exists whenever the presenter calls
    // it.
    ui::DialogBuilder builder = [model, text](ui::ViewContext&) {
      QVariantMap p;
      p.insert(QString::fromLatin1(ui::kDialogModelProperty), ui::dialogModelValue(model.get()));
      p.insert(QStringLiteral("message"), text);
      return ui::DialogContent{ui::DialogKey::message, p};
    };
    const std::shared_ptr<ui::DialogPresenter> presenter = c->read(ui::dialogPresenterProvider);
    co_await presenter->showDialog(std::move(builder), {}, context);
  };
  d.isTV = container.read(state::isTVProvider);
  return d;
}

LoginPageState::LoginPageState(LoginPageDependencies deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {}

// Call this after changed() is connected. The repair question runs on its own and may be answered
// late, while the site code field is filled without waiting for it.
void LoginPageState::start() {
  // Becomes null when the state is destroyed, which is how the coroutine below learns that the
  // page went away.
  const QPointer<LoginPageState> self(this);
  if (deps_.needsRepair) {
    async::spawnGuarded(
        [self, ask = deps_.needsRepair]() -> QCoro::Task<void> {
          bool answer = false;
          try {
            answer = co_await ask();
          } catch (...) {
            answer = false;  // the host could not answer: no repair offered
          }
          // An answer is dropped when the state is gone, the page is hidden, or a repair is
          // already offered; a late false therefore cannot withdraw an offer.
          if (!self || !self->shown() || self->needsRepair_) co_return;
          self->needsRepair_ = answer;
          emit self->changed();
        },
        "LoginPage.needsRepair");
  }
  setSiteCodeText(deps_.siteCode ? deps_.siteCode() : QString());
}

// The equality test ends the loop of a two-way binding, where the field writes back the text it
// has just been given.
void LoginPageState::setSiteCodeText(const QString& text) {
  if (siteCodeText_ == text) return;
  siteCodeText_ = text;
  emit changed();
}

// A code from the configuration only fills an empty field, so it never overwrites what the user
// typed. With "  " in the field, an arriving " abc " sets "abc"; with "xy" in it, the same code is
// ignored.
void LoginPageState::siteCodeChanged(const QString& code) {
  if (!shown() || !siteCodeText_.trimmed().isEmpty()) return;
  const QString trimmed = code.trimmed();
  if (!trimmed.isEmpty()) setSiteCodeText(trimmed);
}

void LoginPageState::openWebLogin() {
  if (shown() && deps_.pushWebLogin) deps_.pushWebLogin();
}

// The flag turns away a second press while the dialog is open. A failure is kept until the flag
// has been reset and then rethrown, so the caller still sees it but the button does not stay
// blocked.
QCoro::Task<void> LoginPageState::openQrLogin() {
  if (qrDialogOpen_) co_return;
  qrDialogOpen_ = true;
  emit changed();
  const QPointer<LoginPageState> self(this);
  std::exception_ptr failure;
  try {
    co_await deps_.showQrLogin();
  } catch (...) {
    failure = std::current_exception();
  }
  // Tests only that the object exists, not that the page is shown, so the flag is reset for a
  // hidden page too.
  if (self) {
    self->qrDialogOpen_ = false;
    emit self->changed();
  }
  if (failure) std::rethrow_exception(failure);
}

// On TV the address is shown as a QR code and not parsed here. Elsewhere it is opened only if the
// host says it can be; a no ends the action silently.
QCoro::Task<void> LoginPageState::openRegister() {
  const QString url = deps_.browserRegisterUrl ? deps_.browserRegisterUrl() : QString();
  if (deps_.isTV) {
    if (shown()) co_await deps_.showQrLink(url);
    co_return;
  }
  // Strict parsing makes a malformed address an invalid QUrl, where the default tolerant mode
  // would try to correct it.
  const QUrl address(url, QUrl::StrictMode);
  try {
    if (!co_await deps_.canOpenExternalUrl(address)) co_return;
    co_await deps_.openExternalUrl(address);
  } catch (const services::ExternalUrlRefusedError&) {
    // Only the scheme: the address comes from the remote configuration.
    shell::AppLogger::logInfo(QStringLiteral("LOGIN"),
                              QStringLiteral("cannot open an address of scheme \"%1\"").arg(address.scheme()));
  }
}

// The trimmed code is what gets tested and sent: "  " is reported as empty without contacting the
// service, and " abc " is sent as "abc".
QCoro::Task<void> LoginPageState::confirmSiteCode() {
  const l10n::Messages m;
  const QString code = siteCodeText_.trimmed();
  if (code.isEmpty()) {
    if (deps_.showMessage) deps_.showMessage(m.siteCodeEmpty());
    co_return;
  }
  confirmingSiteCode_ = true;
  emit changed();
  const QPointer<LoginPageState> self(this);
  const auto hasConnectionFailure = deps_.hasConnectionFailure;
  const auto showMessage = deps_.showMessage;
  const bool accepted = co_await deps_.setSiteCode(code);
  // The state may have been destroyed during the await, so this check has to come before any
  // member is used.
  if (!self || !self->shown()) co_return;
  confirmingSiteCode_ = false;
  emit changed();
  // Focus is released before the web login is pushed, so the text field does not keep it beneath
  // the new page.
  if (accepted) {
    if (deps_.clearFocus) deps_.clearFocus();
    openWebLogin();
    co_return;
  }
  // Unreachable service: the page's notice already says so.
  if (!(hasConnectionFailure && hasConnectionFailure()) && showMessage) showMessage(m.siteCodeFailed());
}

// Nothing is touched until the user agrees, since the repair ends the local login. The busy flag
// is raised only after that, so it does not cover the time the question is open.
QCoro::Task<void> LoginPageState::repairSecureStorage() {
  const QPointer<LoginPageState> self(this);
  const std::optional<bool> confirmed = co_await deps_.confirm(
      QStringLiteral("该操作会归档当前安全存储文件并删除对应钥匙串私钥。本地登录态和安全缓存会失效，之后需要重新登录。是否继续？"),
      kRepairTitle, l10n::Messages().reset());
  // Comparing the optional with true makes both a refusal and a dialog closed without an answer
  // stop here.
  if (!self || !self->shown() || confirmed != true) co_return;
  repairing_ = true;
  emit changed();
  std::optional<bool> repaired;
  // An exception is turned into "not repaired", so that the code below still runs and lowers the
  // busy flag.
  try {
    repaired = co_await deps_.guardedRepair();
  } catch (...) {
    repaired.reset();
  }
  // Only existence is required here: a hidden page still has repairing_ reset, while the success
  // message and the withdrawn offer also need the page to be shown.
  if (!self) co_return;
  if (self->shown() && repaired == true) {
    needsRepair_ = false;
    if (deps_.showPageMessage) deps_.showPageMessage(QStringLiteral("安全存储已重置，请重新启动应用"));
  }
  repairing_ = false;
  emit changed();
}

QCoro::Task<void> LoginPageState::showSiteCodeInfo() {
  if (shown() && deps_.showSiteCodeInfo) co_await deps_.showSiteCodeInfo();
}

namespace {
// A static inside a function is created at first use, so it does not depend on the order in which
// files initialise their globals.
std::function<void(LoginPageDependencies&)>& adjustForTesting() {
  static std::function<void(LoginPageDependencies&)> adjust;
  return adjust;
}
}  // namespace

// Applies to models completed by QML afterwards, because componentComplete() reads it; a model
// already attached keeps its dependencies. An empty function removes the adjustment.
void LoginPageModel::setAdjustForTesting(std::function<void(LoginPageDependencies&)> adjust) {
  adjustForTesting() = std::move(adjust);
}

LoginPageModel::LoginPageModel(QObject* parent) : QObject(parent) {}

// Subscriptions go first, since the site code listener dereferences state_ and must not fire once
// the state is disposed.
LoginPageModel::~LoginPageModel() {
  subscriptions_.clear();
  if (state_) state_->dispose();
}

void LoginPageModel::componentComplete() {
  state::ProviderScope* scope = state::ProviderScope::of(this);
  if (!scope) {
    shell::AppLogger::logWarning(QStringLiteral("LOGIN"), QStringLiteral("LoginPage: no provider container"));
    return;
  }
  attach(scope->container(), ui::viewContextOf(parent()), adjustForTesting());
}

// Works once: a second call returns early, so listeners are not registered twice. The order
// matters below, from the dependencies through the state and its signal to the subscriptions.
void LoginPageModel::attach(state::ProviderContainer& container, ui::ViewContextPtr context,
                            std::function<void(LoginPageDependencies&)> adjust) {
  if (state_) return;
  // The parent may be destroyed before the navigator is asked for. The lookup then gives null and
  // pushWebLogin falls back to the navigator key.
  const QPointer<QObject> view(parent());
  LoginPageDependencies deps = LoginPageDependencies::of(container, std::move(context), [view]() -> ui::Navigator* {
    return view ? ui::nearestNavigator(view) : nullptr;
  });
  const QPointer<LoginPageModel> self(this);
  // Added here and not in of(), because it needs this model's signal to reach the field in QML.
  deps.clearFocus = [self] {
    if (self) emit self->clearFocusRequested();
  };
  // Has to run before isTV is read and deps is moved, so that a test can replace any callable,
  // clearFocus included, or switch the layout.
  if (adjust) adjust(deps);
  tv_ = deps.isTV;
  try {
    versionLabel_ = shell::appVersionLabel(container.read(shell::platformInfoProvider).packageInfo.version);
  } catch (const std::exception&) {
    versionLabel_.clear();  // no package information: no version line
  }
  state_ = std::make_unique<LoginPageState>(std::move(deps));
  // Connected before start(), whose first site code would otherwise change the field without
  // telling the bindings.
  connect(state_.get(), &LoginPageState::changed, this, &LoginPageModel::changed);

  subscriptions_.push_back(container.listen(
      services::siteEndpointsProvider.select([](const services::SiteEndpoints& s) { return s.showSiteCodeInput; }),
      [this](const bool*, const bool& on) {
        showSiteCodeInput_ = on;
        emit changed();
      },
      {.fireImmediately = true, .onError = {}}));
  subscriptions_.push_back(container.listen(
      services::remoteConfigStateStoreProvider.select(
          [](const state::RemoteConfigState& s) { return s.hasConnectionFailure; }),
      [this](const bool*, const bool& failure) {
        hasConnectionFailure_ = failure;
        emit changed();
      },
      {.fireImmediately = true, .onError = {}}));
  subscriptions_.push_back(container.listen(
      state::runtimeAppStateProvider.select([](const state::AppState& s) { return s.loading; }),
      [this](const bool*, const bool& on) {
        loading_ = on;
        emit changed();
      },
      {.fireImmediately = true, .onError = {}}));
  // start() reads the current site code itself, so the listener after it does not ask to fire
  // immediately and serves only for codes that arrive later.
  state_->start();
  subscriptions_.push_back(container.listen(
      services::siteEndpointsProvider.select([](const services::SiteEndpoints& s) { return s.siteCode; }),
      [this](const std::string*, const std::string& code) { state_->siteCodeChanged(QString::fromStdString(code)); }));
  // attached values such as tv_ and versionLabel_ have no listener of their own, so one last
  // signal makes the bindings read them.
  emit changed();
}

// Before attach() there is no state to hold the text, so it is dropped.
void LoginPageModel::setSiteCodeText(const QString& text) {
  if (state_) state_->setSiteCodeText(text);
}

void LoginPageModel::openWebLogin() {
  if (state_) state_->openWebLogin();
}
// This and the handlers below return at once. A failure that the state's coroutine rethrows ends
// in spawnGuarded and does not reach QML.
void LoginPageModel::openQrLogin() {
  if (state_) async::spawnGuarded(state_->openQrLogin(), "LoginPage.openQrLogin");
}
void LoginPageModel::openRegister() {
  if (state_) async::spawnGuarded(state_->openRegister(), "LoginPage.openRegister");
}
void LoginPageModel::confirmSiteCode() {
  if (state_) async::spawnGuarded(state_->confirmSiteCode(), "LoginPage.confirmSiteCode");
}
void LoginPageModel::showSiteCodeInfo() {
  if (state_) async::spawnGuarded(state_->showSiteCodeInfo(), "LoginPage.showSiteCodeInfo");
}
void LoginPageModel::repairSecureStorage() {
  if (state_) async::spawnGuarded(state_->repairSecureStorage(), "LoginPage.repairSecureStorage");
}

}  // namespace qirvo::account
