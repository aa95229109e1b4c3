#pragma once
// Turns the parsed profile (after the plugins) and the user's patch into the
// configuration map the core receives: the patch's ports, mode and TUN switch
// laid over, the core's own controller and UI blanked, geosite rules served as
// local rule sets, remote providers pointed at local caches, and the app's own
// listener, group and first rule injected. Works on a deep copy; one
// generation at a time, under its registry's lock.
#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "app/config/models/clash_config.h"
#include "app/config/config_map.h"
#include "app/config/port_registry.h"
#include "app/shell/startup/app_path.h"
#include "app/state/models/config.h"
#include "app/state/provider/provider.h"

namespace qirvo::config {

// How the DNS listener's port is claimed.
enum class DnsListenPortFallbackMode {
  disabled,        // nothing claimed; the map's listen address stands
  probe,           // bind probes; a taken port moves into the fallback range
  trustPreferred,  // kept unless another key of this generator holds it; else as probe
};

struct GeneratedConfig {
  ConfigValue config;
  std::optional<std::string> switchedDnsListen;  // the new "dns.listen" when this generation moved it
  std::optional<std::string> dnsListen;          // the effective "dns.listen"
};

struct DnsListenResolution {
  std::optional<std::string> listen;
  std::optional<std::string> switchedListen;
};

// A profile the generator cannot work with (a block of the wrong kind).
class ConfigGenerationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The generator's registry and the listener keys its last generation claimed.
struct ConfigPortClaims {
  explicit ConfigPortClaims(PortRegistry& r) : registry(r) {}
  PortRegistry& registry;
  std::set<std::string> listenerKeys;
};

class DnsListenResolver {
 public:
  explicit DnsListenResolver(ConfigPortClaims& claims) : claims_(claims) {}
  // Claims the port of "dns.listen" and moves the listener when it is taken.
  QCoro::Task<DnsListenResolution> resolve(ConfigValue& map, DnsListenPortFallbackMode mode);

 private:
  QCoro::Task<PortClaimResult> claimForMode(int port, std::string address, DnsListenPortFallbackMode mode);
  ConfigPortClaims& claims_;
};

// Stateless text edits of the map that the generator shares.
class CoreConfigTextHelper {
 public:
  // Empties "dns"."fallback-filter"."geosite": the core's fallback filter would
  // otherwise need the geosite database that the generated map turns off.
  void dropFallbackFilterGeosite(ConfigValue& map) const;
};
extern const state::Provider<CoreConfigTextHelper> coreConfigTextHelperProvider;

struct GeositeMaterializeResult {
  int converted = 0;  // rules rewritten
  int added = 0;      // rule providers that were not there before
  bool operator==(const GeositeMaterializeResult&) const = default;
};

// The geosite rule sets of the geo data files: rewrites rules and DNS policy
// onto local rule-set files and installs those files in the core's home.
class GeositeMaterializer {
 public:
  virtual ~GeositeMaterializer() = default;
  virtual QCoro::Task<GeositeMaterializeResult> materializeGeositeRules(QString homeDir, ConfigValue& map) = 0;
  virtual QCoro::Task<void> materializeGeositeDnsPolicy(QString homeDir, ConfigValue& map) = 0;
};

// profilesDir/providers/qirvo_subscription/<kind>/<MD5 of the URL>.
std::string providerCachePath(const shell::AppPath& appPath, std::string_view kind, std::string_view url);

class CoreConfigGenerator {
 public:
  CoreConfigGenerator(shell::AppPath appPath, std::function<state::Config()> readConfig,
                      CoreConfigTextHelper textHelper, std::shared_ptr<GeositeMaterializer> geosite,
                      PortRegistrySettings portSettings = {});

  // Exceptions (ConfigGenerationError, probe failures, geosite failures)
  // propagate; the lock is released on every path.
  QCoro::Task<GeneratedConfig> generate(ClashConfig patch, DnsListenPortFallbackMode mode, ConfigValue input);
  QCoro::Task<void> materializeGeosite(ConfigValue& map);

  PortRegistry& registry() { return registry_; }

 private:
  QCoro::Task<ConfigValue> recordGeneralPort(std::string key, std::int64_t port);
  QCoro::Task<void> injectListener(const ClashConfig& patch, ConfigValue& map);
  QCoro::Task<void> claimListenerPort(std::size_t index, const ConfigValue& listener);
  ConfigPortClaims& claims();

  shell::AppPath appPath_;
  std::function<state::Config()> readConfig_;
  CoreConfigTextHelper textHelper_;
  std::shared_ptr<GeositeMaterializer> geosite_;
  PortRegistry registry_;
  std::unique_ptr<ConfigPortClaims> claims_;
  std::unique_ptr<DnsListenResolver> dnsListenResolver_;
};

}  // namespace qirvo::config
