#pragma once
// Keeps the macOS system proxy in line with the app's state while the main
// window's layout is mounted: on exactly while the VPN is started and the
// effective proxy mode uses the system proxy, cleared otherwise.
//
// Three listeners trigger an apply: the ProxyState (at once and on every
// change), the patch's TUN switch, and the effective mode's system-proxy flag.
// Each apply takes a generation number before refreshing the proxy mode and
// writes only if no newer apply began meanwhile and the component is still
// mounted; a write that has begun runs to its end (MacosSystemProxy orders the
// writes themselves).
#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "app/core/lifetime_token.h"
#include "app/network/models/proxy_state.h"
#include "app/state/provider/provider_container.h"
#include "app/ui/ports/view_context.h"

namespace qirvo::core {
class ProxyModeNotifier;
}

namespace qirvo::network {

class SystemProxyPlatform;
class SystemProxyGate;

inline const QString kSetProxyFailedMessage = QStringLiteral("系统代理设置失败，详情已写入日志");
inline const QString kClearProxyFailedMessage = QStringLiteral("系统代理清理失败，详情已写入日志");

class SystemProxySync {
 public:
  struct Dependencies {
    core::ProxyModeNotifier* proxyMode = nullptr;
    // The implementation in the slot at the time of the write (may be empty).
    std::function<std::shared_ptr<SystemProxyPlatform>()> platform;
    // Where failure messages are shown.
    ui::ViewContextPtr context;
    // Where each apply notes the mixed port as the app's listener, so that a
    // clear knows the app's own proxy (one left by an earlier run included);
    // null: the process's gate.
    SystemProxyGate* gate = nullptr;
  };

  SystemProxySync(state::ProviderContainer& container, Dependencies deps);
  ~SystemProxySync();
  SystemProxySync(const SystemProxySync&) = delete;
  SystemProxySync& operator=(const SystemProxySync&) = delete;

  // Registers the listeners; the first applies the current state at once.
  void initState();
  // Removes them; applies still running write and show nothing more.
  void dispose();
  bool mounted() const { return mounted_; }
  int generation() const { return generation_; }

  QCoro::Task<> applySystemProxy(ProxyState state);

 private:
  void startApply(const ProxyState& state);
  void applyCurrentSoon();

  state::ProviderContainer& container_;
  Dependencies deps_;
  int generation_ = 0;
  bool mounted_ = false;
  std::optional<ProxyState> stateSeen_;
  bool tunSeen_ = false;
  std::optional<bool> modeSystemProxySeen_;
  std::optional<state::ProviderSubscription> proxyState_;
  std::optional<state::ProviderSubscription> tun_;
  std::optional<state::ProviderSubscription> modeSystemProxy_;
  core::LifetimeAnchor<SystemProxySync> lifetime_{*this};
};

}  // namespace qirvo::network
