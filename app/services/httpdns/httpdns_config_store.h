#pragma once
// The last HTTPDNS configuration that remote configuration delivered, kept in
// the secure store so that the next start resolves through the same tree
// before remote configuration answers.
//
//   auto repository = std::make_shared<HttpdnsConfigRepository>(
//       std::make_shared<HttpdnsConfigStore>(secureStorage));
//   co_await repository->saveRemote(text);            // on every remote change
//   QString text = co_await repository->loadForColdStart();
#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

#include "app/services/vuvadar/vuvadar_service.h"
#include "app/state/provider/provider.h"

namespace qirvo::state {
class SecureStorage;
}

namespace qirvo::services {

inline constexpr const char* kHttpdnsConfigKey = "httpdns_config";

class HttpdnsConfigStore {
 public:
  explicit HttpdnsConfigStore(std::shared_ptr<state::SecureStorage> storage) : storage_(std::move(storage)) {}
  virtual ~HttpdnsConfigStore() = default;

  // None when nothing is stored; throws when the store cannot be read.
  virtual QCoro::Task<std::optional<QString>> read();
  // Throws when the store did not keep the text.
  virtual QCoro::Task<void> save(QString text);

 protected:
  HttpdnsConfigStore() = default;

 private:
  std::shared_ptr<state::SecureStorage> storage_;
};

class HttpdnsConfigRepository {
 public:
  explicit HttpdnsConfigRepository(std::shared_ptr<HttpdnsConfigStore> store,
                                   VuvaDarLogSink log = defaultVuvaDarLogSink())
      : store_(std::move(store)), log_(std::move(log)) {}

  // The stored text, possibly ""; "" also when nothing is stored or it cannot be read.
  QCoro::Task<QString> loadForColdStart();
  // Stores the text ("" too, so the next start applies nothing); a failed
  // write is logged and swallowed.
  QCoro::Task<void> saveRemote(QString text);

 private:
  std::shared_ptr<HttpdnsConfigStore> store_;
  VuvaDarLogSink log_;
};

// The container's repository, over the container's secure store; for the
// cold start and for whatever follows remote configuration's HTTPDNS switch.
extern const state::Provider<std::shared_ptr<HttpdnsConfigRepository>> httpdnsConfigRepositoryProvider;

}  // namespace qirvo::services
