#pragma once
// Decides what becomes of a notice: stored for the banner and the dialogs, or
// suppressed because the user ignored its fingerprint (or it is empty); and
// records the user's "ignore".
#include <QCoroTask>

#include <memory>
#include <optional>

#include "app/network/conflict/network_conflict_notice.h"
#include "app/state/async/completer.h"
#include "app/state/provider/provider.h"

namespace qirvo::async {
class Clock;
}

namespace qirvo::network {

class IgnoredFingerprintStore;

class NetworkConflictNoticeController {
 public:
  virtual ~NetworkConflictNoticeController() = default;
  // True when the notice is now the stored notice of its trigger. An empty
  // notice clears its trigger's entry (a clean check ends an earlier notice).
  virtual QCoro::Task<bool> show(NetworkConflictNotice notice) = 0;
  // Suppresses this fingerprint from now on, also after a restart.
  virtual QCoro::Task<void> ignore(NetworkConflictNotice notice) = 0;
};

// The controller over the providers' store and ignored set.
class StoredNoticeController final : public NetworkConflictNoticeController {
 public:
  StoredNoticeController(state::Ref ref, std::shared_ptr<IgnoredFingerprintStore> store);

  QCoro::Task<bool> show(NetworkConflictNotice notice) override;
  QCoro::Task<void> ignore(NetworkConflictNotice notice) override;
  // The first call loads the stored set; every call waits for that one load.
  QCoro::Task<void> ensureIgnoredLoaded();

 private:
  // The one load, started on first use.
  async::Future<void> pendingLoad();
  static QCoro::Task<void> loadIgnored(state::Ref ref, std::shared_ptr<IgnoredFingerprintStore> store);

  state::Ref ref_;
  std::shared_ptr<IgnoredFingerprintStore> store_;
  std::optional<async::Future<void>> pendingLoad_;
};

// Keep-alive.
extern const state::Provider<std::shared_ptr<NetworkConflictNoticeController>> networkConflictNoticeControllerProvider;

}  // namespace qirvo::network
