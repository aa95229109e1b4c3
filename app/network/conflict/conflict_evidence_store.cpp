/*
 * Keeps the conflict notices in a small list and publishes the newest as the notifier's state.
 * Every edit of the list ends in changed(), which sets the state and then rearms the single expiry
 * timer, so both follow the list. The timer calls prune, which drops the aged error notice and
 * goes through changed() again. The timer factory arrives in build(); until then no expiry is
 * scheduled.
 */
#include "app/network/conflict/conflict_evidence_store.h"

#include <algorithm>

#include "app/network/conflict/conflict_support.h"
#include "app/network/conflict/core_network_error.h"
#include "app/network/conflict/network_conflict_detector.h"
#include "app/state/async/timer_factory.h"

namespace qirvo::network {

namespace {

bool isErrorEvidence(const NetworkConflictNotice& n) { return n.trigger == NetworkConflictCheckTrigger::errorEvidence; }

}  // namespace

std::optional<NetworkConflictNotice> NetworkConflictEvidenceStore::build() {
  timers_ = ref().read(networkConflictPlatformProvider)->timers;
  ref().onDispose([this] { expiry_.reset(); });
  return std::nullopt;
}

void NetworkConflictEvidenceStore::upsert(const NetworkConflictNotice& notice) {
  if (!notice.hasSignals()) {
    remove(notice.trigger);
    return;
  }
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const NetworkConflictNotice& n) { return n.trigger == notice.trigger; });
  if (it != entries_.end())
    *it = notice;
  else
    entries_.push_back(notice);
  changed();
}

void NetworkConflictEvidenceStore::remove(NetworkConflictCheckTrigger trigger) {
  std::erase_if(entries_, [&](const NetworkConflictNotice& n) { return n.trigger == trigger; });
  changed();
}

void NetworkConflictEvidenceStore::prune(const QDateTime& now) {
  std::erase_if(entries_, [&](const NetworkConflictNotice& n) {
    // Only error evidence ages; an environment notice stays until it is replaced or removed. The
    // test is >= so that a timer firing at exactly 600000 ms drops the entry and does not rearm
    // with no delay.
    return isErrorEvidence(n) && n.detectedAt.msecsTo(now) >=
                                     std::chrono::duration_cast<std::chrono::milliseconds>(kConflictEvidenceLifetime).count();
  });
  changed();
}

void NetworkConflictEvidenceStore::removeByFingerprint(const NetworkConflictNotice& notice) {
  // Matches across triggers, so one call can remove more than one entry.
  std::erase_if(entries_, [&](const NetworkConflictNotice& n) { return n.fingerprint == notice.fingerprint; });
  changed();
}

std::optional<NetworkConflictNotice> NetworkConflictEvidenceStore::latest() const {
  const NetworkConflictNotice* best = nullptr;
  for (const NetworkConflictNotice& n : entries_)
    if (!best || n.detectedAt > best->detectedAt) best = &n;
  return best ? std::optional(*best) : std::nullopt;
}

void NetworkConflictEvidenceStore::publishLatest() { setState(latest()); }

void NetworkConflictEvidenceStore::scheduleExpiry() {
  expiry_.reset();
  // One search is enough, because upsert keeps at most one entry per trigger. With no error entry
  // left, the reset above leaves no timer running.
  auto it = std::find_if(entries_.begin(), entries_.end(), isErrorEvidence);
  if (it == entries_.end() || !timers_) return;
  const QDateTime now = conflictLocalTime(timers_->clock());
  // Detected at 12:00 and scheduled at 12:04, the entry has 360000 ms to go. An overdue entry
  // gives a negative number, clamped to 0 so that the timer still does the pruning.
  const qint64 due = now.msecsTo(it->detectedAt.addMSecs(
      std::chrono::duration_cast<std::chrono::milliseconds>(kConflictEvidenceLifetime).count()));
  expiry_ = timers_->singleShot(std::chrono::milliseconds(std::max<qint64>(0, due)), [this] {
    if (mounted()) prune(conflictLocalTime(timers_->clock()));
  });
}

void NetworkConflictEvidenceStore::changed() {
  publishLatest();
  scheduleExpiry();
}

const state::NotifierProvider<NetworkConflictEvidenceStore> networkConflictNoticeStoreProvider{
    "networkConflictNoticeStoreProvider", state::Lifetime::keepAlive};

}  // namespace qirvo::network
