#include "app/services/httpdns/httpdns_config_store.h"

#include <stdexcept>

#include "app/shell/logging/log_safe_text.h"
#include "app/state/persist/persist_providers.h"
#include "app/state/persist/secure_storage.h"

namespace qirvo::services {

QCoro::Task<std::optional<QString>> HttpdnsConfigStore::read() {
  auto storage = storage_;
  const std::optional<std::string> stored = co_await storage->read(kHttpdnsConfigKey);
  if (!stored) co_return std::nullopt;
  co_return QString::fromStdString(*stored);
}

QCoro::Task<void> HttpdnsConfigStore::save(QString text) {
  auto storage = storage_;
  if (!co_await storage->write(kHttpdnsConfigKey, text.toStdString()))
    throw std::runtime_error("the secure store did not keep the value");
}

QCoro::Task<QString> HttpdnsConfigRepository::loadForColdStart() {
  auto store = store_;
  const VuvaDarLogSink log = log_;
  std::optional<QString> stored;
  try {
    stored = co_await store->read();
  } catch (...) {
    log(VuvaDarLogLevel::info, "HTTPDNS", "读取配置失败: " + shell::describeErrorForLog(std::current_exception()));
  }
  if (!stored) {
    log(VuvaDarLogLevel::info, "HTTPDNS", "使用内置默认配置");
    co_return QString();
  }
  log(VuvaDarLogLevel::info, "HTTPDNS", "从 SecureStorage 加载配置");
  co_return *stored;
}

QCoro::Task<void> HttpdnsConfigRepository::saveRemote(QString text) {
  auto store = store_;
  const VuvaDarLogSink log = log_;
  try {
    co_await store->save(text);
  } catch (...) {
    log(VuvaDarLogLevel::info, "HTTPDNS", "保存配置失败: " + shell::describeErrorForLog(std::current_exception()));
  }
  log(VuvaDarLogLevel::info, "HTTPDNS", "从远程更新配置并保存");
}

const state::Provider<std::shared_ptr<HttpdnsConfigRepository>> httpdnsConfigRepositoryProvider{
    "httpdnsConfigRepositoryProvider",
    [](state::Ref& ref) {
      return std::make_shared<HttpdnsConfigRepository>(
          std::make_shared<HttpdnsConfigStore>(ref.read(state::secureStorageProvider)));
    },
    state::Lifetime::keepAlive};

}  // namespace qirvo::services
