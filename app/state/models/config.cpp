#include "app/state/models/config.h"

#include "app/shell/logging/log_safe_text.h"
#include "app/state/models/builtin_defaults.h"

namespace qirvo::state {

List<DashboardWidget> defaultDashboardWidgets() {
  static const List<DashboardWidget> v{DashboardWidget::networkSpeed,      DashboardWidget::systemProxyButton,
                                       DashboardWidget::tunButton,         DashboardWidget::outboundMode,
                                       DashboardWidget::trafficUsage,      DashboardWidget::intranetIp};
  return v;
}

List<std::string> defaultBypassDomains() {
  static const List<std::string> v = [] {
    std::vector<std::string> out(defaults::kBypassDomainHead.begin(), defaults::kBypassDomainHead.end());
    for (const char* p : {"localhost", "*.local", "127.*", "10.*", "172.16.*", "172.17.*", "172.18.*", "172.19.*",
                          "172.2*", "172.30.*", "172.31.*", "192.168.*"})
      out.emplace_back(p);
    return List<std::string>(std::move(out));
  }();
  return v;
}

std::string defaultTestUrl() { return std::string(defaults::kTestUrl); }

List<DashboardWidget> dashboardWidgetsOrDefault(const Json& member) {
  if (member.is_null()) return defaultDashboardWidgets();
  if (!member.is_array()) records::wrongType("a list", member);
  try {
    return records::fromJson<List<DashboardWidget>>(member);
  } catch (const records::DecodeError&) {
    return defaultDashboardWidgets();
  }
}

AppSettingProps AppSettingProps::qirvoFromJson(const Json& j) {
  AppSettingProps out = records::recordFieldsFromJson<AppSettingProps>(j);
  if (auto it = j.find("dashboardWidgets"); it != j.end()) {
    try {
      out.dashboardWidgets = dashboardWidgetsOrDefault(*it);
    } catch (const records::DecodeError& e) {
      throw records::DecodeError(std::string("AppSettingProps.dashboardWidgets: ") + e.what());
    }
  }
  return out;
}

Json Config::clashConfigPatchJson(const Json& storedConfig) {
  if (storedConfig.is_object()) {
    if (auto it = storedConfig.find("clashConfigPatch"); it != storedConfig.end() && !it->is_null()) return *it;
  }
  Json patch = Json::object();
  patch["tun"] = config::Tun{}.toJson();
  return patch;
}

const Config& defaultConfig() {
  static const Config c{};
  return c;
}

StoredConfigRead readStoredConfig(const std::string& text) {
  StoredConfigRead out;
  try {
    const Json j = Json::parse(text);
    if (!j.is_object()) throw records::DecodeError(std::string("Config: expected an object, got ") + j.type_name());
    out.config = Config::fromJson(j);
  } catch (const std::exception& e) {
    out.config = defaultConfig();
    out.undecodable = true;
    out.error = shell::describeErrorForLog(e).toStdString();  // never the stored text itself
  }
  return out;
}

std::string storedConfigText(const Config& config) {
  return config.toJson().dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace qirvo::state
