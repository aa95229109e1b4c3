#pragma once
// The site configuration of the current site code, read from the feature
// named after it, and the stored site code. The API host's random labels are
// drawn once per template and process, so the base URL the API client uses
// does not change with every refresh of the features.
#include <QCoroTask>

#include <memory>
#include <optional>
#include <string>

#include "app/services/remote_config/anti_lost_inputs_store.h"
#include "app/services/remote_config/remote_config_features.h"

namespace qirvo::services {

inline constexpr const char* kDefaultSiteCode = "qirvo";
inline constexpr const char* kSiteCodeKey = "site_code";

// The trimmed site code (the default one when empty) + "_site_config".
std::string siteConfigFeatureKey(const std::string& siteCode);

// A flag's value as a truth: booleans as they are, numbers other than 0 true,
// the texts "valid"/"true"/"1" and "invalid"/"false"/"0" in any case (not
// trimmed); anything else none.
std::optional<bool> parseFlagBool(const std::optional<Json>& value);

class FeatureSiteConfigResolver final : public SiteConfigResolver {
 public:
  // The site's feature when it is a map that reads, else the built-in
  // configuration; inAppBaseUrl and apiBaseUrl expanded once per template.
  SiteConfig resolve(const FeatureSource* client, const std::string& siteCode) const override;

 private:
  struct Expansion {
    std::string template_;
    std::string expanded;
  };
  const std::string& expand(std::optional<Expansion>& slot, const std::string& text) const;

  mutable std::optional<Expansion> inApp_;
  mutable std::optional<Expansion> api_;
};

// The process's resolver, made on first use.
std::shared_ptr<const SiteConfigResolver> processSiteConfigResolver();

// The site code kept in the secure store as plain text.
class SiteCodeStore {
 public:
  explicit SiteCodeStore(std::shared_ptr<KeyValueStore> store) : store_(std::move(store)) {}
  // Trimmed; "" when none is stored.
  QCoro::Task<std::string> load();
  // Writes the trimmed code unless it is empty; never deletes.
  QCoro::Task<void> save(std::string code);

 private:
  std::shared_ptr<KeyValueStore> store_;
};

}  // namespace qirvo::services
