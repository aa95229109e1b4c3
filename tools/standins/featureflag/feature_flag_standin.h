#pragma once
// The feature-flag service's part of the stand-in backend: GET /healthcheck
// (200 until switched to 204, 500, silence or a cut connection) and
// POST /api/eval/<client key>, answered with the features of the first rule
// whose attributes all equal those in the request body. Keys nobody
// registered are refused with 404.
//
//   FeatureFlagStandIn flags(backend);
//   flags.addClient("sdk-test", {{.attributes = {{"site_code", "abc"}}, .features = {...}},
//                                {.features = {{"show_buy_plan", {{"value", false}}}}}});
//   flags.setHealth(FeatureFlagStandIn::Health::silence);
//   flags.evaluations("sdk-test")  // the journal of that key's evaluations
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/standins/http/backend_standin.h"

namespace qirvo::standins {

class FeatureFlagStandIn {
 public:
  enum class Health { ok, noContent, serverError, silence, cut };

  struct Rule {
    std::map<std::string, ScenarioJson> attributes = {};  // each equal in the request; none: every request
    ScenarioJson features = ScenarioJson::object();  // {"<key>": {"value": ..., ...}}
    std::chrono::milliseconds delay{0};
    // Instead of features: this status with an empty body (an empty answer when 200).
    std::optional<int> emptyStatus = std::nullopt;
  };

  explicit FeatureFlagStandIn(BackendStandIn& backend);

  void setHealth(Health health);
  // Adds or replaces the key's rules, tried in order.
  void setClient(const std::string& clientKey, std::vector<Rule> rules);
  void removeClient(const std::string& clientKey);

  std::vector<JournalEntry> evaluations(const std::string& clientKey) const;
  std::vector<JournalEntry> healthChecks() const { return backend_.journalFor(kHealthRoute); }

  // The routes in the order they are tried, for a scenario file of their own.
  static std::vector<ScenarioRoute> routesFor(const std::string& clientKey, const std::vector<Rule>& rules);
  static ScenarioRoute healthRoute(Health health);

  static constexpr const char* kHealthRoute = "ff-healthcheck";
  static constexpr const char* kUnknownKeyRoute = "ff-unknown-key";

 private:
  void install();

  BackendStandIn& backend_;
  Health health_ = Health::ok;
  std::map<std::string, std::vector<Rule>> clients_;
  std::vector<std::string> installed_;
};

}  // namespace qirvo::standins
