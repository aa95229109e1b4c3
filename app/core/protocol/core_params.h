#pragma once
// The parameter records that travel as JSON text inside an action's data, and the
// Result record of a guarded action (also the form of a getConfig reply).
#include <optional>
#include <string>

#include "app/config/models/clash_config.h"
#include "app/state/enums/core_enums.h"
#include "app/state/enums/other_enums.h"
#include "app/state/records/record.h"

namespace qirvo::core {

// The data of setupConfig. `config` holds the whole generated configuration text.
struct SetupParams {
  records::Map<std::string, std::string> selectedMap;
  std::string testUrl;
  bool iosPacketTunnelSystemProxy = false;
  bool iosPacketTunnelIncludeAllNetworks = false;
  std::string config;
  QIRVO_RECORD(SetupParams, (selectedMap, jsonKey("selected-map")), (testUrl, jsonKey("test-url")),
               (iosPacketTunnelSystemProxy, jsonKey("ios-packet-tunnel-system-proxy")),
               (iosPacketTunnelIncludeAllNetworks, jsonKey("ios-packet-tunnel-include-all-networks")), config)
};

// The live settings of updateConfig; `tun` is the patch's TUN block adjusted for
// the route mode.
struct UpdateParams {
  config::Tun tun;
  std::int64_t mixedPort = 0;
  std::int64_t port = 0;
  std::int64_t socksPort = 0;
  std::int64_t redirPort = 0;
  std::int64_t tproxyPort = 0;
  bool allowLan = false;
  state::FindProcessMode findProcessMode = state::FindProcessMode::always;
  state::Mode mode = state::Mode::rule;
  state::LogLevel logLevel = state::LogLevel::error;
  bool ipv6 = false;
  QIRVO_RECORD(UpdateParams, tun, (mixedPort, jsonKey("mixed-port")), port, (socksPort, jsonKey("socks-port")),
               (redirPort, jsonKey("redir-port")), (tproxyPort, jsonKey("tproxy-port")),
               (allowLan, jsonKey("allow-lan")), (findProcessMode, jsonKey("find-process-mode")), mode,
               (logLevel, jsonKey("log-level")), ipv6)
};

// The data of changeProxy.
struct ChangeProxyParams {
  std::string groupName;
  std::string proxyName;
  QIRVO_RECORD(ChangeProxyParams, (groupName, jsonKey("group-name")), (proxyName, jsonKey("proxy-name")))
};

template <class T>
struct Result {
  std::optional<T> data;
  state::ResultType type = state::ResultType::success;
  std::string message;
  QIRVO_GENERIC_RECORD(Result, T, data, type, message)

  static Result success(T value) { return Result{std::move(value), state::ResultType::success, {}}; }
  static Result error(std::string text) { return Result{std::nullopt, state::ResultType::error, std::move(text)}; }
  bool isSuccess() const { return type == state::ResultType::success; }
};

}  // namespace qirvo::core
