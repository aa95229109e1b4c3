#pragma once
// The notices on show: at most one per trigger (one environment notice, one
// error-evidence notice); the state is the most recently detected of them.
// Error-evidence notices expire 600 s after detection, on the injected timers.
#include <QDateTime>

#include <memory>
#include <optional>
#include <vector>

#include "app/network/conflict/network_conflict_notice.h"
#include "app/state/provider/provider.h"

namespace qirvo::async {
class Timer;
class TimerFactory;
}  // namespace qirvo::async

namespace qirvo::network {

class NetworkConflictEvidenceStore : public state::Notifier<std::optional<NetworkConflictNotice>> {
 public:
  std::optional<NetworkConflictNotice> build() override;

  // A notice without signals removes its trigger's entry; otherwise it takes
  // that entry's place (keeping the entry's position).
  void upsert(const NetworkConflictNotice& notice);
  void remove(NetworkConflictCheckTrigger trigger);
  // Drops the error notice once it is 600 s old or older.
  void prune(const QDateTime& now);
  void removeByFingerprint(const NetworkConflictNotice& notice);
  // The latest detected entry; the earlier entry on a tie.
  std::optional<NetworkConflictNotice> latest() const;
  void publishLatest();
  void scheduleExpiry();

  // The entries in map order.
  const std::vector<NetworkConflictNotice>& entries() const { return entries_; }

 private:
  void changed();

  std::vector<NetworkConflictNotice> entries_;
  std::shared_ptr<async::TimerFactory> timers_;
  std::unique_ptr<async::Timer> expiry_;
};

// Keep-alive; the expiry timer is cancelled on dispose.
extern const state::NotifierProvider<NetworkConflictEvidenceStore> networkConflictNoticeStoreProvider;

}  // namespace qirvo::network
