#include "app/network/system_proxy/system_proxy_sync.h"

#include "app/core/control/system_proxy_platform.h"
#include "app/core/lifecycle/proxy_mode.h"
#include "app/network/system_proxy/proxy_mode_provider.h"
#include "app/network/system_proxy/system_proxy_gate.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/state/async/call_soon.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/stores/settings_providers.h"

namespace qirvo::network {

namespace {

const QString kTag = QStringLiteral("SYS_PROXY");

struct Diagnostics {
  QString write;
  QString snapshot;
};

QString diagnosticFailure(const char* what, std::exception_ptr error) {
  return QString::fromLatin1(what) + QStringLiteral("_failed: ") + shell::describeErrorForLog(error);
}

QCoro::Task<Diagnostics> readDiagnostics(std::shared_ptr<SystemProxyPlatform> platform) {
  if (!platform) co_return Diagnostics{QStringLiteral("unavailable"), QStringLiteral("unavailable")};
  Diagnostics d;
  try {
    d.write = co_await platform->lastWriteDiagnostics();
  } catch (...) {
    d.write = diagnosticFailure("last_write_diagnostics", std::current_exception());
  }
  try {
    d.snapshot = co_await platform->collectDiagnostics();
  } catch (...) {
    d.snapshot = diagnosticFailure("collect_diagnostics", std::current_exception());
  }
  co_return d;
}

QString diagnosticsText(const Diagnostics& d) {
  return QStringLiteral(" write=") + d.write + QStringLiteral(" snapshot=") + d.snapshot;
}

}  // namespace

SystemProxySync::SystemProxySync(state::ProviderContainer& container, Dependencies deps)
    : container_(container), deps_(std::move(deps)) {
  if (!deps_.platform) deps_.platform = [] { return systemProxyPlatformSlot(); };
  if (!deps_.gate) deps_.gate = &processSystemProxyGate();
}

SystemProxySync::~SystemProxySync() {
  lifetime_.end();
  dispose();
}

void SystemProxySync::initState() {
  mounted_ = true;
  const auto tunOf = [](const config::ClashConfig& c) { return c.tun.enable; };
  const auto modeSystemProxyOf = [](const state::AsyncValue<core::ProxyModeState>& v) -> std::optional<bool> {
    if (v.isLoading() || v.hasError() || !v.hasValue()) return std::nullopt;
    return v.valueOrNull()->systemProxy;
  };
  // The last values seen, so only a real change of either triggers an apply.
  tunSeen_ = tunOf(container_.read(state::clashConfigPatchProvider));
  modeSystemProxySeen_ = modeSystemProxyOf(container_.read(core::proxyModeProvider));
  // These two fire while their provider is being notified; the apply reads
  // the settings, so it starts on the next turn.
  tun_.emplace(container_.listen(state::clashConfigPatchProvider.select(tunOf), [this](const bool*, const bool& next) {
    if (next == tunSeen_) return;
    tunSeen_ = next;
    applyCurrentSoon();
  }));
  modeSystemProxy_.emplace(container_.listen(
      core::proxyModeProvider.select(modeSystemProxyOf),
      [this](const std::optional<bool>*, const std::optional<bool>& next) {
        if (!next || next == modeSystemProxySeen_) return;
        modeSystemProxySeen_ = next;
        applyCurrentSoon();
      }));
  proxyState_.emplace(container_.listen(
      state::proxyStateProvider,
      [this](const ProxyState*, const ProxyState& next) {
        if (stateSeen_ && *stateSeen_ == next) return;
        stateSeen_ = next;
        startApply(next);
      },
      state::ListenOptions{.fireImmediately = true, .onError = {}}));
}

void SystemProxySync::applyCurrentSoon() {
  async::callSoon([self = lifetime_.token()] {
    if (self && self->mounted_) self->startApply(self->container_.read(state::proxyStateProvider));
  });
}

void SystemProxySync::dispose() {
  mounted_ = false;
  proxyState_.reset();
  tun_.reset();
  modeSystemProxy_.reset();
}

void SystemProxySync::startApply(const ProxyState& state) {
  async::spawnGuarded(applySystemProxy(state), "applySystemProxy");
}

QCoro::Task<> SystemProxySync::applySystemProxy(ProxyState state) {
  const auto self = lifetime_.token();
  const int mine = ++generation_;
  const bool tunWanted = container_.read(state::clashConfigPatchProvider).tun.enable;
  core::ProxyModeState mode;
  if (deps_.proxyMode) {
    mode = co_await deps_.proxyMode->refresh(tunWanted, state.systemProxy);
  } else {
    mode = core::ProxyModeState{false, state.systemProxy, false};
  }
  if (!self || !mounted_ || generation_ != mine) co_return;

  // What the write needs is taken now: the component may be gone when it ends.
  const std::shared_ptr<SystemProxyPlatform> platform = deps_.platform();
  const ui::ViewContextPtr context = deps_.context;
  const bool start = state.isStart && mode.systemProxy;
  const QString op = start ? QStringLiteral("start") : QStringLiteral("stop");
  const QString message = start ? kSetProxyFailedMessage : kClearProxyFailedMessage;
  const QString shape = QStringLiteral(" port=") + QString::number(state.port) + QStringLiteral(" bypass_count=") +
                        QString::number(state.bypassDomain.size());
  // Shown only while the component is still mounted.
  auto show = [self, context, message] {
    if (self && self->mounted_ && context && context->mounted()) ui::showAppMessage(*context, message);
  };

  deps_.gate->noteListenerPort(static_cast<int>(state.port));
  Diagnostics d = co_await readDiagnostics(platform);
  shell::AppLogger::logInfo(kTag, op + QStringLiteral(" before") + shape + diagnosticsText(d));
  std::exception_ptr failure;
  try {
    std::optional<bool> result;
    if (platform) {
      if (start) {
        std::vector<std::string> bypass(state.bypassDomain.begin(), state.bypassDomain.end());
        result = co_await platform->setAll(static_cast<int>(state.port), std::move(bypass));
      } else {
        result = co_await platform->clearAll();
      }
    }
    d = co_await readDiagnostics(platform);
    const QString resultText = result ? (*result ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("null");
    shell::AppLogger::logInfo(kTag, op + QStringLiteral(" after result=") + resultText + shape + diagnosticsText(d));
    if (result != true) {
      shell::AppLogger::logError(kTag, op + QStringLiteral(" returned false: ") + message + diagnosticsText(d));
      show();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  d = co_await readDiagnostics(platform);
  shell::AppLogger::logError(kTag, op + QStringLiteral(" failed: ") + shell::describeErrorForLog(failure) +
                                       diagnosticsText(d));
  show();
}

}  // namespace qirvo::network
