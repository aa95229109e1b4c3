/*
 * Brings the configuration and its settings into the core. A full text goes through
 * setupIfChanged(), which remembers the digest of the last text applied; changed settings go
 * through applyUpdateParams(). While the core is stopped, ports are claimed in the registry first
 * and a changed patch is saved, so store and core agree on the numbers. Tun is settled separately,
 * on copies, and leaves the stored wish alone. setMode() works on the store and the proxy
 * selection and carries the chosen proxy into and out of global mode.
 */
#include "app/config/apply/controller_config_applier.h"

#include "app/config/apply/error_text.h"
#include "app/core/controller/core_controller.h"
#include "app/core/providers/core_params_providers.h"
#include "app/l10n/messages.h"
#include "app/proxies/proxy_selection_service.h"
#include "app/services/vuvadar/listener_port_notifier.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/state/stores/settings_providers.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/stores/config_store.h"
#include "app/state/actions/async_guard.h"
#include "app/ui/ports/dialog_presenter.h"
#include "app/ui/ports/user_interface_context.h"

namespace qirvo::config {

namespace {

const QString kConfigTag = QStringLiteral("CONFIG");
const QString kPortTag = QStringLiteral("PORT");
constexpr const char* kGlobalGroup = "GLOBAL";
// The listener is offered the ten ports after the mixed port.
constexpr int kListenerCandidates = 10;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The patch's general ports, in the order they are claimed.
struct GeneralPort {
  const char* key;
  TruncatingInt ClashConfig::*field;
};
constexpr GeneralPort kGeneralPorts[] = {
    {"mixed-port", &ClashConfig::mixedPort}, {"socks-port", &ClashConfig::socksPort}, {"port", &ClashConfig::port},
    {"redir-port", &ClashConfig::redirPort}, {"tproxy-port", &ClashConfig::tproxyPort}};

}  // namespace

CoreControllerConfigApplier::CoreControllerConfigApplier(state::ProviderContainer& container,
                                                         core::CoreController& controller,
                                                         std::shared_ptr<ui::AsyncActionRunner> guard, Actions actions,
                                                         PortRegistrySettings portSettings)
    : container_(container),
      controller_(controller),
      guard_(std::move(guard)),
      actions_(std::move(actions)),
      registry_(portSettings) {}

// A silent call answers true or throws; a guarded one turns a failure into false.
QCoro::Task<bool> CoreControllerConfigApplier::applyConfig(std::string configText, bool silence,
                                                           bool skipIfConfigUnchanged) {
  if (silence) {
    co_await setupIfChanged(std::move(configText), skipIfConfigUnchanged);
    co_return true;
  }
  // Only trivially destructible captures: the guard's coroutine frame would
  // destroy a capture that owns memory twice (g++ 12).
  const std::string* text = &configText;
  // The pointer stays valid because configText lives in this coroutine's frame, which waits here
  // until the guarded action is done.
  auto result = co_await ui::guardAsync(
      guard_,
      [this, text, skipIfConfigUnchanged]() -> QCoro::Task<void> {
        co_await setupIfChanged(*text, skipIfConfigUnchanged);
      },
      ui::GuardOptions{.label = std::nullopt, .loading = true});
  co_return result.type == state::ResultType::success;
}

QCoro::Task<void> CoreControllerConfigApplier::setupIfChanged(std::string configText, bool skipIfConfigUnchanged) {
  const std::string digest = configDigest(configText);
  // An equal digest is not enough, since a restarted core no longer has the text. The core is
  // asked last, and only when the caller allows a skip and the text matches.
  if (skipIfConfigUnchanged && lastDigest_ == digest && co_await isCoreConfigReady()) {
    shell::appLogger().tagInfo(kConfigTag,
                               QStringLiteral("最终配置未变化，跳过 core setupConfig digest=") + qs(digest.substr(0, 16)));
    co_return;
  }
  if (configText.empty()) throw state::StateError("配置内容为空");
  // An empty reply means success; any other text is the core's error message.
  const QString reply = co_await controller_.setupConfig(qs(configText));
  if (!reply.isEmpty()) throw std::runtime_error(reply.toStdString());
  co_await actions_.refreshGroups();
  co_await actions_.refreshProviders();
  // Recorded after the push and both refreshes, so a new text that failed on the way does not
  // count as applied and is pushed again on a retry.
  lastDigest_ = digest;
}

// The epoch check needs no call to the core and settles the restarted case. A failing query counts
// as not ready: the price is one more push, not a failed apply.
QCoro::Task<bool> CoreControllerConfigApplier::isCoreConfigReady() {
  if (!controller_.isSetUpInCurrentEpoch()) co_return false;
  try {
    co_return co_await controller_.getIsInit();
  } catch (...) {
    shell::appLogger().tagWarn(kConfigTag,
                               QStringLiteral("检查当前 core 配置就绪状态失败，将重新应用配置: ") +
                                   shell::SensitiveValue(qs(errorText(std::current_exception()))).toString());
  }
  co_return false;
}

QCoro::Task<ClashConfig> CoreControllerConfigApplier::resolvePorts(ClashConfig patch) {
  // Held until the whole resolution is done. It releases every port and then claims them one by
  // one across suspension points, so a second run in between would work on a half-claimed
  // registry.
  auto lock = co_await registry_.lock.lock();
  co_return co_await resolvePortsLocked(std::move(patch));
}

// The caller must hold registry_.lock.
QCoro::Task<ClashConfig> CoreControllerConfigApplier::resolvePortsLocked(ClashConfig patch) {
  std::vector<std::string> keys;
  for (const GeneralPort& p : kGeneralPorts) keys.emplace_back(p.key);
  keys.emplace_back(kVuvadarInListenerName);
  // All names are given up before the first claim, so that claims left from the previous
  // resolution do not stand in the way of the new ones.
  registry_.releaseAll(keys);

  for (const GeneralPort& p : kGeneralPorts) {
    const std::int64_t v = patch.*(p.field);
    // Zero or less means the port is off: it is registered as 0 and the patch keeps its value.
    if (v <= 0) {
      co_await registry_.claim(p.key, 0);
      continue;
    }
    const PortClaimResult claim = co_await registry_.claim(p.key, v);
    if (claim.port && *claim.port == v) continue;
    const QString reason = qs(claim.message.value_or("is unavailable"));
    const QString head = QString::fromLatin1(p.key) + QLatin1Char(' ') + QString::number(v) + QLatin1Char(' ') + reason;
    // With no replacement found the patch keeps the configured number, and the remaining ports are
    // still resolved.
    if (!claim.port) {
      shell::appLogger().tagInfo(kPortTag, head + QStringLiteral(", but no free port was found in the scan range."));
      continue;
    }
    shell::appLogger().tagInfo(kPortTag,
                               head + QStringLiteral(", switched to ") + QString::number(*claim.port) +
                                   QStringLiteral(" automatically."));
    container_.read(ui::dialogPresenterProvider)
        ->showMessage(l10n::Messages().portAutoSwitched(static_cast<int>(v), *claim.port));
    // For example, mixed-port 7890 is taken and the claim answers 7891: the patch goes on with
    // 7891, and the user is shown both numbers.
    patch = patch.with(p.field, TruncatingInt(*claim.port));
  }

  // Read after the loop so that the listener follows a switched mixed port. With mixed at 7891 and
  // no listener port set, 7892 is asked for and the candidates are 7892 to 7901.
  const std::int64_t mixed = patch.mixedPort;
  std::int64_t listenerPort = patch.vuvadarInPort();
  if (listenerPort < 1) listenerPort = mixed + 1;
  PortClaimOptions options;
  for (int i = 1; i <= kListenerCandidates; ++i) options.candidates.push_back(static_cast<int>(mixed + i));
  const PortClaimResult claim = co_await registry_.claim(kVuvadarInListenerName, listenerPort, options);
  auto notifier = container_.readNotifier(services::vuvaDarListenerPortProvider);
  if (!claim.port) {
    // 0 tells readers of the provider that there is no listener port. The patch still goes back
    // with the general ports resolved so far.
    notifier->set(0);
    shell::appLogger().tagWarn(kPortTag, QStringLiteral("No available port found for vuvadar-in listener"));
    co_return patch;
  }
  const int port = *claim.port;
  patch = patch.withVuvadarInListener(Listener{{"name", records::OpenJson(kVuvadarInListenerName)},
                                               {"type", records::OpenJson("http")},
                                               {"port", records::OpenJson(port)}});
  notifier->set(port);
  shell::appLogger().tagInfo(kPortTag, QStringLiteral("vuvadar-in port resolved: ") + QString::number(port));
  co_return patch;
}

// Does not check that the core is stopped; both callers do that first. `resolved` is filled in
// either way, and the answer says whether the ports changed and the store was saved. The pointer
// must stay valid across the awaits.
QCoro::Task<bool> CoreControllerConfigApplier::resolveAndSaveIfStopped(ClashConfig patch, ClashConfig* resolved) {
  *resolved = co_await resolvePorts(patch);
  if (*resolved == patch) co_return false;
  auto store = container_.readNotifier(state::configStoreProvider);
  store->setClashConfigPatch(*resolved);
  co_await store->save();
  co_return true;
}

QCoro::Task<ClashConfig> CoreControllerConfigApplier::resolvePortsIfStopped(ClashConfig patch) {
  if (container_.read(state::isStartProvider)) co_return patch;  // a running core owns its ports
  ClashConfig resolved;
  co_await resolveAndSaveIfStopped(std::move(patch), &resolved);
  co_return resolved;
}

// The wish for tun is passed on together with the current system proxy setting, and the refreshed
// mode decides, not the wish.
QCoro::Task<bool> CoreControllerConfigApplier::tunAllowed(bool tunWanted) {
  const bool systemProxy = container_.read(state::networkSettingProvider).systemProxy;
  const core::ProxyModeState mode = co_await actions_.refreshProxyMode(tunWanted, systemProxy);
  co_return mode.tunEnabled;
}

// Can turn tun off but not on: a patch without tun comes back unchanged whatever the mode says.
QCoro::Task<ClashConfig> CoreControllerConfigApplier::applyEffectiveTun(ClashConfig patch) {
  if (co_await tunAllowed(patch.tun.enable)) co_return patch;
  co_return patch.with(&ClashConfig::tun, patch.tun.with(&Tun::enable, false));
}

QCoro::Task<void> CoreControllerConfigApplier::applyUpdateParams() {
  if (!container_.read(state::runtimeAppStateProvider).isInit) co_return;
  core::UpdateParams params = container_.read(core::updateParamsProvider);
  if (!container_.read(state::isStartProvider)) {
    ClashConfig resolved;
    // The params above were read before the ports were resolved. After a save they are read again,
    // or the core would get the old numbers.
    if (co_await resolveAndSaveIfStopped(container_.read(state::clashConfigPatchProvider), &resolved))
      params = container_.read(core::updateParamsProvider);
  }
  // Switched off just in the params sent to the core; the stored patch keeps the user's choice.
  if (!co_await tunAllowed(params.tun.enable)) params.tun = params.tun.with(&Tun::enable, false);
  const QString reply = co_await controller_.updateConfig(params);
  if (!reply.isEmpty()) throw std::runtime_error(reply.toStdString());
}

QCoro::Task<void> CoreControllerConfigApplier::setMode(state::Mode mode) {
  const ClashConfig patch = container_.read(state::clashConfigPatchProvider);
  if (patch.mode == mode) co_return;
  auto selection = container_.read(proxies::proxySelectionServiceProvider);
  // Taken once, before any selection changes, so the lookups below all see the choices as they
  // were when the switch began.
  const auto selected = selection->selectedMap();
  const auto selectedFor = [&](const std::string& group) -> std::string {
    const std::string* proxy = selected.find(group);
    return proxy ? *proxy : std::string();
  };
  std::optional<std::string> firstSelector;
  for (const proxies::Group& g : container_.read(state::runtimeAppStateProvider).groups) {
    if (g.type == state::GroupType::Selector && g.name != kGlobalGroup) {
      firstSelector = g.name;
      break;
    }
  }

  if (mode == state::Mode::global) {
    std::string proxy;
    // The current group's proxy comes first, then that of the first selector group. If the current
    // group has no choice and the first selector has "A", GLOBAL gets "A". With neither, GLOBAL
    // keeps its own choice but still becomes the current group.
    if (const auto current = selection->currentGroupName(); current && !current->empty()) proxy = selectedFor(*current);
    if (proxy.empty() && firstSelector) proxy = selectedFor(*firstSelector);
    if (!proxy.empty()) co_await selection->setSelected(kGlobalGroup, proxy);
    co_await rememberCurrentGroup(kGlobalGroup);
  } else if (patch.mode == state::Mode::global) {
    // Back to the first selector group, not to the remembered one.
    const std::string proxy = selectedFor(kGlobalGroup);
    // Both are needed to go back; otherwise the selection and the current group stay as they are.
    // Switches between two non-global modes do not touch the selection at all.
    if (!proxy.empty() && firstSelector) {
      co_await selection->setSelected(*firstSelector, proxy);
      co_await rememberCurrentGroup(*firstSelector);
    }
  }

  // The patch is read again because other settings may have changed during the awaits above;
  // writing back the one from the start would undo them.
  container_.readNotifier(state::configStoreProvider)
      ->setClashConfigPatch(container_.read(state::clashConfigPatchProvider).with(&ClashConfig::mode, mode));
  // Open connections were routed under the old mode, so they are closed to be set up anew.
  controller_.closeConnections();
}

QCoro::Task<void> CoreControllerConfigApplier::rememberCurrentGroup(std::string name) {
  auto selection = container_.read(proxies::proxySelectionServiceProvider);
  // An unset name differs from every group name, so it is set as well; an equal one saves the
  // write.
  if (selection->currentGroupName() == name) co_return;
  co_await selection->setCurrentGroupName(std::move(name));
}

}  // namespace qirvo::config
