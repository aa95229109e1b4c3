// The one writer of configuration into the running core: full pushes (skipped
// when the same text is still in force), live settings, the proxy mode with the
// choice carried into or out of "GLOBAL", and the listener ports of the patch,
// kept free with a port registry of its own.
#pragma once

#include <QCoroTask>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/config/models/clash_config.h"
#include "app/state/provider/provider_container.h"

namespace qirvo::config {

class ConfigApplyService;

// SHA-256 of the text's bytes, 64 lower-case hexadecimal digits.
std::string configDigest(std::string_view configText);

class CoreConfigApplier {
 public:
  virtual ~CoreConfigApplier() = default;

  // silence: errors propagate and the answer is true; otherwise guarded with
  // the loading flag, true exactly when the push succeeded.
  virtual QCoro::Task<bool> applyConfig(std::string configText, bool silence, bool skipIfConfigUnchanged) = 0;
  // The patch with moved ports, claimed and saved, while the VPN is stopped;
  // unchanged while it runs.
  virtual QCoro::Task<ClashConfig> resolvePortsIfStopped(ClashConfig patch) = 0;
  // The patch with TUN off unless the effective proxy mode allows it.
  virtual QCoro::Task<ClashConfig> applyEffectiveTun(ClashConfig patch) = 0;
  // Pushes the live settings; nothing before the core is initialised.
  virtual QCoro::Task<void> applyUpdateParams() = 0;
  // Stores the patch with the new mode; the caller arranges the push.
  virtual QCoro::Task<void> setMode(state::Mode mode) = 0;
  virtual QCoro::Task<void> rememberCurrentGroup(std::string name) = 0;
};

// Run when the DNS part of the patch changes: forgets the delays and the
// measured texts, then applies silently.
class NeedSetupHandler {
 public:
  NeedSetupHandler(std::function<void()> resetDelays, std::function<void()> clearMeasureCache,
                   std::shared_ptr<ConfigApplyService> applyService)
      : resetDelays_(std::move(resetDelays)),
        clearMeasureCache_(std::move(clearMeasureCache)),
        applyService_(std::move(applyService)) {}

  // Over the container's runtime delay map and text-measure cache.
  static NeedSetupHandler forContainer(state::ProviderContainer& container,
                                       std::shared_ptr<ConfigApplyService> applyService);

  QCoro::Task<void> handle();

 private:
  std::function<void()> resetDelays_;
  std::function<void()> clearMeasureCache_;
  std::shared_ptr<ConfigApplyService> applyService_;
};

}  // namespace qirvo::config
