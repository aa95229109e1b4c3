// The runtime state: everything the running application knows about itself
// that is not persisted. It is replaced as a whole on every change (see
// RuntimeAppState); readers keep the record they were given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/proxies/models/proxy_models.h"
#include "app/state/enums/core_enums.h"
#include "app/state/enums/shell_enums.h"
#include "app/state/enums/state_enums.h"
#include "app/state/values/bounded_list.h"
#include "app/state/models/delay_row.h"
#include "app/state/values/traffic.h"
#include "app/state/records/record.h"

namespace qirvo::state {

using records::Identity;
using records::List;
using records::Map;

// Width and height in logical pixels.
struct Size {
  double width = 0;
  double height = 0;
  QIRVO_RECORD(Size, width, height)
};

// The system overlay style of the window chrome. The state only ever holds the
// style with every part unset; it is kept so the record compares and prints
// like the rest of the system's.
struct SystemUiOverlayStyle {
  std::optional<std::int64_t> systemNavigationBarColor;
  std::optional<std::int64_t> statusBarColor;
  std::optional<std::string> statusBarBrightness;
  std::optional<std::string> statusBarIconBrightness;
  QIRVO_RECORD(SystemUiOverlayStyle, systemNavigationBarColor, statusBarColor, statusBarBrightness,
               statusBarIconBrightness)
};

// Test URL -> proxy name -> delay in ms (0 while a test runs, -1 when the core
// gave no answer, none when no result is held). A row takes one result at a
// time without being copied whole (delay_row.h).
using DelayMap = Map<std::string, DelayRow>;
// The newest traffic samples, oldest first; compared by identity.
using TrafficSamples = Identity<BoundedList<Traffic>>;

inline constexpr std::int64_t kTrafficSampleCapacity = 30;
TrafficSamples makeTrafficSamples(std::int64_t capacity = kTrafficSampleCapacity, std::vector<Traffic> items = {});

struct AppState {
  bool isInit = false;
  InitPhase initPhase = InitPhase::pending;
  bool backBlock = false;  // fixed
  PageLabel pageLabel = PageLabel::dashboard;
  List<std::string> packages;  // fixed, always empty
  std::int64_t sortNum = 0;    // an increase asks the proxies page to sort again
  Size viewSize;
  double sideWidth = 0;
  DelayMap delayMap;
  List<proxies::Group> groups;
  std::optional<std::int64_t> startMs;  // ms since the epoch while running
  VpnPhase vpnPhase = VpnPhase::stopped;
  bool isService = false;  // set once, by start-up
  bool isUserDisconnected = false;
  List<proxies::ExternalProvider> providers;
  std::optional<std::string> localIp;
  std::int64_t version = 0;  // the operating system's major version, set once
  TrafficSamples traffics = makeTrafficSamples();
  Traffic totalTraffic;
  bool loading = false;
  SystemUiOverlayStyle systemUiOverlayStyle;  // fixed
  Map<QueryTag, std::string> queryMap;
  CoreStatus coreStatus = CoreStatus::connecting;
  bool showTunPermissionBanner = false;
  std::optional<std::string> startupErrorMessage;
  QIRVO_RECORD(AppState, isInit, initPhase, backBlock, pageLabel, packages, sortNum, viewSize, sideWidth, delayMap,
               groups, startMs, vpnPhase, isService, isUserDisconnected, providers, localIp, version, traffics,
               totalTraffic, loading, systemUiOverlayStyle, queryMap, coreStatus, showTunPermissionBanner,
               startupErrorMessage)
};

// The record the root container is seeded with.
AppState initialAppState(bool isService, std::int64_t osMajorVersion);

}  // namespace qirvo::state
