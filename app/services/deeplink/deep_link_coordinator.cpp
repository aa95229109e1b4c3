/*
 * Dispatches incoming links and runs the update dialog. Login links go to the login presenter
 * while the app's loading flag is held on, toggle links start or stop the VPN, and the update
 * dialog leads to the download address or, on a TV, to a QR code. The two bind methods attach
 * handlers to the shared links listener, and the destructor detaches them. Login handling keeps a
 * set of links in flight and a nesting count, so repeated and overlapping links leave the loading
 * flag as they found it.
 */
#include "app/services/deeplink/deep_link_coordinator.h"

#include "app/account/login_callback_presenter.h"
#include "app/core/vpn/vpn_controller.h"
#include "app/l10n/messages.h"
#include "app/platform/url_launcher_client.h"
#include "app/services/external_url/external_url.h"
#include "app/services/update/qr_link_dialog.h"
#include "app/services/update/update_prompt.h"
#include "app/shell/registry/registry_core.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/shell/startup/single_instance.h"
#include "app/state/async/call_soon.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/stores/settings_providers.h"
#include "app/state/derived/view_providers.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/persist/persist_providers.h"
#include "app/ui/ports/user_interface_context.h"

namespace qirvo::services {

namespace {

constexpr const char* kTag = "UPDATE";
constexpr const char* kLinkTag = "LINK";

CoordinatorLog processLog() {
  return [](CoordinatorLogLevel level, const QString& tag, const QString& message) {
    if (level == CoordinatorLogLevel::error) shell::appLogger().tagError(tag, message);
    else if (level == CoordinatorLogLevel::warning) shell::appLogger().tagWarn(tag, message);
    else shell::appLogger().tagInfo(tag, message);
  };
}

}  // namespace

// The container is kept by reference and must outlive the coordinator. A log function is always in
// place after construction, so log() calls it without a check.
DeepLinkCoordinator::DeepLinkCoordinator(state::ProviderContainer& container, Dependencies deps)
    : container_(container), deps_(std::move(deps)) {
  if (!deps_.log) deps_.log = processLog();
}

// A login still suspended holds its own copy of the alive flag and sees that the members are gone.
// The listener's handlers capture this object and the listener may live longer, so they are
// cleared.
DeepLinkCoordinator::~DeepLinkCoordinator() {
  *alive_ = false;
  if (deps_.links) {
    deps_.links->onLoginLink = nullptr;
    deps_.links->onVpnToggle = nullptr;
  }
}

void DeepLinkCoordinator::log(CoordinatorLogLevel level, const QString& message) const { log(level, kTag, message); }

void DeepLinkCoordinator::log(CoordinatorLogLevel level, const char* tag, const QString& message) const {
  deps_.log(level, QString::fromLatin1(tag), message);
}

void DeepLinkCoordinator::bindLoginCallback() {
  const std::shared_ptr<AppLinksListener> links = deps_.links;
  if (!links) return;
  // Set before the slot below, so a link that is handed on already finds its login handler.
  links->onLoginLink = [this](QString link) { return dropLoginResult(std::move(link)); };
  // A second instance forwards whatever "qirvo://" link it was started with;
  // each is dispatched by its form, so a toggle link toggles instead of
  // failing as a login. Links held before now are handed on at once, so each
  // is dispatched on the next turn of the loop: by then the start-up code has
  // bound the toggle and given the listener its install handler.
  shell::deepLinkSlot().set([weak = std::weak_ptr<AppLinksListener>(links)](const QString& text) {
    async::callSoon([weak, text] {
      if (const auto listener = weak.lock()) listener->handleLinkText(text);
    });
  });
}

void DeepLinkCoordinator::bindVpnToggle() {
  if (!deps_.links) return;
  deps_.links->onVpnToggle = [this] { return handleVpnToggleLink(); };
}

// The listener expects no value, so the login result is dropped here; an exception still reaches
// the caller.
QCoro::Task<void> DeepLinkCoordinator::dropLoginResult(QString link) {
  auto handled = handleLoginCallbackUrl(std::move(link));
  co_await std::move(handled);
}

// A link whose text equals one still being handled answers superseded and does not reach the
// presenter. The same link is accepted again once the first has finished, whether it succeeded or
// threw.
QCoro::Task<account::LoginFromUrlResult> DeepLinkCoordinator::handleLoginCallbackUrl(QString link) {
  using account::LoginFromUrlResult;
  using account::LoginFromUrlResultType;
  // Copied before the first suspension, because alive_ itself cannot be read once the coordinator
  // is destroyed.
  const std::shared_ptr<bool> alive = alive_;
  if (!inFlight_.insert(link).second) {
    log(CoordinatorLogLevel::info, account::kLoginLogTag, QStringLiteral("忽略重复登录回调 URL"));
    co_return LoginFromUrlResult::of(LoginFromUrlResultType::superseded);
  }
  beginLoginBlocking();
  LoginFromUrlResult result;
  std::exception_ptr failure;
  try {
    const auto presenter = container_.read(account::loginCallbackPresenterProvider);
    auto presented = presenter->presentLoginFromUrl(link);
    result = co_await std::move(presented);
  } catch (...) {
    // Kept instead of rethrown at once, so success and failure both pass through the release of
    // the loading flag and the link.
    failure = std::current_exception();
  }
  // After destruction neither the count nor the set exists any more, so the cleanup is skipped.
  if (*alive) {
    endLoginBlocking();
    inFlight_.erase(link);
  }
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

// Only the outermost login saves and sets the flag. With two overlapping links the count goes 0,
// 1, 2, 1, 0; the value saved at the first step is restored at the last. Saving again at the
// second step would record true and leave the app loading.
void DeepLinkCoordinator::beginLoginBlocking() {
  if (blockingCount_ == 0) {
    savedLoading_ = container_.read(state::runtimeAppStateProvider).loading;
    container_.readNotifier(state::runtimeAppStateProvider)->setLoading(true);
  }
  ++blockingCount_;
}

void DeepLinkCoordinator::endLoginBlocking() {
  if (blockingCount_ == 0) return;
  if (--blockingCount_ > 0) return;
  container_.readNotifier(state::runtimeAppStateProvider)->setLoading(savedLoading_.value_or(false));
  savedLoading_.reset();
}

// A toggle during starting or stopping is ignored. Otherwise stopped asks for on, and any other
// phase asks for off.
QCoro::Task<void> DeepLinkCoordinator::handleVpnToggleLink() {
  const state::VpnPhase phase = container_.read(state::vpnPhaseProvider);
  if (phase == state::VpnPhase::starting || phase == state::VpnPhase::stopping) {
    log(CoordinatorLogLevel::info, kLinkTag,
        QStringLiteral("VPN toggle ignored: transitioning (") + QString::fromStdString(enums::enumText(phase)) +
            QStringLiteral(")"));
    co_return;
  }
  const ui::ViewContextPtr context = navigatorContext();
  if (!context) {
    log(CoordinatorLogLevel::warning, kLinkTag, QStringLiteral("VPN toggle: navigator context not available"));
    co_return;
  }
  auto run = setVpnRunning(context, phase == state::VpnPhase::stopped);
  co_await std::move(run);
}

QCoro::Task<void> DeepLinkCoordinator::setVpnRunning(ui::ViewContextPtr context, bool on) {
  if (deps_.setVpnRunning) {
    // A local copy keeps the function and its captures alive while its task is suspended.
    const auto setRunning = deps_.setVpnRunning;
    auto run = setRunning(std::move(context), on);
    co_await std::move(run);
    co_return;
  }
  // The local pointer keeps the controller alive until the switch has finished.
  const std::shared_ptr<core::VpnController> controller = container_.read(core::vpnControllerProvider);
  auto run = controller->setRunning(std::move(context), on);
  co_await std::move(run);
}

// Null when there is no navigator or it has no context; callers must check before opening
// anything.
ui::ViewContextPtr DeepLinkCoordinator::navigatorContext() const {
  const auto navigator = container_.read(ui::navigatorHandleProvider);
  return navigator ? navigator->context() : nullptr;
}

UpdateDialogModel DeepLinkCoordinator::buildUpdateDialog(bool force) const {
  return UpdateDialogModel::of(container_.read(updatePromptProvider).updateInfo, force);
}

QCoro::Task<void> DeepLinkCoordinator::showUpdateDialog(bool force) {
  if (!container_.read(updatePromptProvider).updateInfo.hasUpdate) co_return;
  const ui::ViewContextPtr context = navigatorContext();
  if (!context) {
    log(CoordinatorLogLevel::warning, QStringLiteral("Cannot show update dialog: navigator not attached"));
    co_return;
  }
  // Taken once, so the dialog keeps showing the same update even if the prompt state changes while
  // it is open.
  const UpdateDialogModel model = buildUpdateDialog(force);
  // The forced dialog's "Update Now" runs in place; its route never closes.
  auto controller = std::make_shared<UpdateDialogController>(force, [this, context] {
    async::spawnGuarded(onUpdateNow(context), "DeepLinkCoordinator.onUpdateNow");
  });
  // The properties carry only a raw pointer to the controller. The builder owns a share of it and
  // stays in this coroutine until the dialog has closed, which keeps the pointer valid.
  ui::DialogBuilder builder = [model, controller](ui::ViewContext&) {
    QVariantMap properties = model.toProperties();
    properties.insert(QStringLiteral("controller"), QVariant::fromValue<QObject*>(controller.get()));
    return ui::DialogContent{ui::DialogKey::update, properties};
  };
  const ui::DialogRoute route = model.route;
  auto shown = deps_.presenter->showDialog(builder, route, context);
  const std::optional<QVariant> result = co_await shown;
  // A forced dialog has already acted through its controller, so its result is ignored and the
  // address is not opened twice. An ordinary dialog dismissed without a result does nothing.
  if (!force && result && result->toString() == QLatin1String(kUpdateActionUpdateNow)) {
    auto opened = onUpdateNow(context);
    co_await opened;
  }
}

// Reads the address at the moment of the press, not from the dialog's model; an empty one shows
// the download-failed message.
QCoro::Task<void> DeepLinkCoordinator::onUpdateNow(ui::ViewContextPtr dialogContext) {
  const std::string url = container_.read(updatePromptProvider).updateAction.url;
  if (url.empty()) {
    deps_.presenter->showMessage(l10n::Messages().downloadFailed());
    co_return;
  }
  // Prefers the navigator's present context and falls back to the dialog's when there is none.
  ui::ViewContextPtr context = navigatorContext();
  if (!context) context = dialogContext;
  auto opened = openUpdateUrl(context, QString::fromStdString(url));
  co_await opened;
}

// A failed launch is logged and goes no further, including the case of no host messenger. The TV
// branch lies outside that handling, so an error from the QR dialog reaches the caller.
QCoro::Task<void> DeepLinkCoordinator::openUpdateUrl(ui::ViewContextPtr context, QString url) {
  if (container_.read(state::isTVProvider)) {
    auto shown = showQrLinkDialog(context, url, std::nullopt);
    co_await shown;
    co_return;
  }
  std::exception_ptr failure;
  try {
    platform::Messenger* messenger = container_.read(state::hostMessengerProvider);
    if (!messenger) throw std::runtime_error("No host messenger");
    const std::shared_ptr<platform::UrlLauncherClient> launcher = platform::UrlLauncherClient::of(*messenger);
    auto opened = openExternalUrl(*launcher, QUrl(url, QUrl::StrictMode));
    co_await opened;  // false: the system has no handler, nothing happens
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure)
    log(CoordinatorLogLevel::error, QStringLiteral("Failed to open update URL: ") + shell::describeErrorForLog(failure));
}

const state::Provider<std::shared_ptr<DeepLinkCoordinator>> deepLinkCoordinatorProvider{
    "deepLinkCoordinatorProvider",
    [](state::Ref& ref) {
      // No VPN function is given, so toggles go to the container's VpnController, and the null log
      // makes the constructor install the process's logger.
      return std::make_shared<DeepLinkCoordinator>(
          ref.container(), DeepLinkCoordinator::Dependencies{.presenter = ref.watch(ui::uiContextProvider).presenter,
                                                             .links = ref.watch(appLinksListenerProvider),
                                                             .log = nullptr});
    },
    state::Lifetime::keepAlive};

}  // namespace qirvo::services
