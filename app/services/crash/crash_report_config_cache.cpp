/*
 * Stores and reads back one configuration as JSON under a fixed key, giving none when the stored
 * value is not an object or fails to convert.
 */
#include "app/services/crash/crash_report_config_cache.h"

#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/state/persist/persist_storage.h"
#include "app/state/persist/secure_storage.h"

namespace qirvo::shell {

QCoro::Task<std::optional<CrashReportRuntimeConfig>> CrashReportConfigCache::load() const {
  // The local copy keeps the store alive across the suspension, even if this cache object is
  // destroyed meanwhile; no member is touched afterwards.
  auto storage = storage_;
  const std::optional<records::Json> stored = co_await state::readStoredJson(*storage, kCrashReportConfigCacheKey);
  if (!stored || !stored->is_object()) co_return std::nullopt;
  try {
    co_return crashReportConfigFromJson(*stored);
  } catch (...) {
    appLogger().tagInfo(QStringLiteral("SENTRY"),
                        QStringLiteral("读取缓存配置失败: ") + describeErrorForLog(std::current_exception()));
    co_return std::nullopt;
  }
}

// The configuration is taken by value so that it lives in the coroutine frame, independent of the
// caller's object.
QCoro::Task<void> CrashReportConfigCache::save(CrashReportRuntimeConfig config) const {
  auto storage = storage_;
  co_await state::writeStoredJson(*storage, kCrashReportConfigCacheKey, crashReportConfigToJson(config));
}

}  // namespace qirvo::shell
