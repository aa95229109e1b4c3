/*
 * Decides whether a notice is stored or suppressed, and records the fingerprints the user ignores.
 * Both show and ignore first wait for one shared load of the stored fingerprints, so no decision
 * is made on a set that is still being read. After that wait the controller or its providers may
 * be gone, so each works on its own copy of the ref and checks that it is still mounted.
 */
#include "app/network/conflict/network_conflict_notice_controller.h"

#include "app/network/conflict/conflict_evidence_store.h"
#include "app/network/conflict/conflict_support.h"
#include "app/network/conflict/ignored_fingerprints.h"
#include "app/network/conflict/network_conflict_detector.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/async/timer_factory.h"

namespace qirvo::network {

namespace {

QString signalsText(const NetworkConflictNotice& notice) {
  return QStringLiteral(" signals=") + shell::SensitiveValue(conflictSignalsLogText(notice.signalList)).toString();
}

}  // namespace

StoredNoticeController::StoredNoticeController(state::Ref ref, std::shared_ptr<IgnoredFingerprintStore> store)
    : ref_(std::move(ref)), store_(std::move(store)) {}

// Static, with its arguments by value, so the load does not depend on the controller while it is
// suspended.
QCoro::Task<void> StoredNoticeController::loadIgnored(state::Ref ref, std::shared_ptr<IgnoredFingerprintStore> store) {
  const FingerprintSet loaded = co_await store->load();
  // An empty result leaves what is already in memory.
  if (!loaded.empty() && ref.mounted()) ref.readNotifier(ignoredConflictFingerprintsProvider)->replaceAll(loaded);
}

async::Future<void> StoredNoticeController::pendingLoad() {
  if (!pendingLoad_) {
    async::Completer<void> done;
    // Set before the load is spawned, so a call that comes in while the load runs finds this
    // future and starts no second one.
    pendingLoad_ = done.future();
    async::spawnGuarded(
        [ref = ref_, store = store_, done]() mutable -> QCoro::Task<void> {
          co_await loadIgnored(ref, store);
          // Only this releases the waiters, so nothing before it may throw. load() keeps to that
          // by giving the empty set on failure.
          done.complete();
        },
        "NetworkConflictNoticeController.ensureIgnoredLoaded");
  }
  return *pendingLoad_;
}

QCoro::Task<void> StoredNoticeController::ensureIgnoredLoaded() {
  // A copy, so the wait does not refer to the member.
  const async::Future<void> pending = pendingLoad();
  co_await pending;
}

QCoro::Task<bool> StoredNoticeController::show(NetworkConflictNotice notice) {
  const state::Ref ref = ref_;
  co_await ensureIgnoredLoaded();
  if (!ref.mounted()) co_return false;
  auto store = ref.readNotifier(networkConflictNoticeStoreProvider);
  // Done ahead of the decisions below, so old entries are pruned even when this notice is
  // suppressed.
  store->prune(conflictLocalTime(ref.read(networkConflictPlatformProvider)->timers->clock()));
  if (!notice.hasSignals()) {
    shell::AppLogger::logInfo(kConflictLogTag, QStringLiteral("notice suppressed reason=empty ") + notice.logText());
    store->remove(notice.trigger);
    co_return false;
  }
  // Unlike the empty notice, an ignored one leaves its trigger's stored entry as it is.
  if (ref.read(ignoredConflictFingerprintsProvider).contains(notice.fingerprint)) {
    shell::AppLogger::logInfo(kConflictLogTag, QStringLiteral("notice suppressed reason=ignored ") + notice.logText() +
                                        signalsText(notice));
    co_return false;
  }
  store->upsert(notice);
  shell::AppLogger::logInfo(kConflictLogTag, QStringLiteral("notice shown ") + notice.logText() + signalsText(notice));
  co_return true;
}

QCoro::Task<void> StoredNoticeController::ignore(NetworkConflictNotice notice) {
  const state::Ref ref = ref_;
  const std::shared_ptr<IgnoredFingerprintStore> store = store_;
  // The load comes first so that the new fingerprint is added to the stored ones.
  co_await ensureIgnoredLoaded();
  if (!ref.mounted()) co_return;
  auto ignored = ref.readNotifier(ignoredConflictFingerprintsProvider);
  // Memory changes before the write, so show() suppresses this fingerprint even while the save is
  // still under way.
  ignored->add(notice.fingerprint);
  ref.readNotifier(networkConflictNoticeStoreProvider)->removeByFingerprint(notice);
  shell::AppLogger::logInfo(kConflictLogTag, QStringLiteral("notice ignored_by_user ") + notice.logText() + signalsText(notice));
  co_await store->save(ignored->current());
}

// The controller holds the future of the one load, so keeping it alive also keeps the load from
// being repeated.
const state::Provider<std::shared_ptr<NetworkConflictNoticeController>> networkConflictNoticeControllerProvider{
    "networkConflictNoticeControllerProvider",
    [](state::Ref& ref) -> std::shared_ptr<NetworkConflictNoticeController> {
      return std::make_shared<StoredNoticeController>(ref, ref.read(ignoredFingerprintStoreProvider));
    },
    state::Lifetime::keepAlive};

}  // namespace qirvo::network
