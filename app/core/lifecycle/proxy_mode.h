#pragma once
// The effective proxy mode: TUN only while the core copy is owned by root,
// otherwise the system proxy in its place with the TUN-permission banner.
#include <QCoroTask>

#include <functional>
#include <optional>

namespace qirvo::core {

struct ProxyModeState {
  bool tunEnabled = false;
  bool systemProxy = false;
  bool showTunPermissionBanner = false;
  bool operator==(const ProxyModeState&) const = default;
};

class ProxyModeNotifier {
 public:
  struct Sources {
    std::function<bool()> tunWanted;       // the configuration patch's tun.enable
    std::function<bool()> systemProxy;     // the network settings' system proxy switch
    std::function<bool()> bannerShown;     // the runtime state's banner flag
    std::function<void(bool)> setBanner;   // writes the runtime state's banner flag
    std::function<QCoro::Task<bool>()> hasAdminOwnership;
    std::function<void(const ProxyModeState&)> publish;
  };

  // The first state comes from the settings alone, without an ownership check.
  explicit ProxyModeNotifier(Sources sources);

  const ProxyModeState& state() const { return state_; }
  int generation() const { return generation_; }

  // Only the newest of overlapping refreshes publishes; an older one answers
  // from the settings as they are now.
  QCoro::Task<ProxyModeState> refresh(std::optional<bool> tunEnabled = std::nullopt,
                                      std::optional<bool> systemProxy = std::nullopt);

 private:
  QCoro::Task<ProxyModeState> resolve(bool systemProxy, bool tunEnabled);

  Sources sources_;
  ProxyModeState state_;
  int generation_ = 0;
};

}  // namespace qirvo::core
