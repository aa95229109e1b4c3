#pragma once
// The last crash-report runtime configuration received from the remote
// configuration, kept in the secure store so the next start reports with it
// before the remote configuration has answered.
#include <QCoroTask>

#include <memory>
#include <optional>

#include "app/shell/crash/crash_report_runtime_config.h"

namespace qirvo::state {
class SecureStorage;
}

namespace qirvo::shell {

inline constexpr const char* kCrashReportConfigCacheKey = "sentry_runtime_config_cache";

class CrashReportConfigCache {
 public:
  explicit CrashReportConfigCache(std::shared_ptr<state::SecureStorage> storage) : storage_(std::move(storage)) {}

  // None when nothing usable is stored (absent, not an object, unreadable).
  QCoro::Task<std::optional<CrashReportRuntimeConfig>> load() const;
  // Stores the clamped configuration; a failed write is logged by the store.
  QCoro::Task<void> save(CrashReportRuntimeConfig config) const;

 private:
  std::shared_ptr<state::SecureStorage> storage_;
};

}  // namespace qirvo::shell
