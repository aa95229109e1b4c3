/*
 * Measures proxy latencies, in batches for a full test or one by one for queued tests, and records
 * the results through the selection service. The key builder turns shown proxies into keys, the
 * coordinator gives each key a ticket in pending_, and a result is stored only while that same
 * ticket is still there. Queued tests go through the same testDelays() with a ticket taken
 * earlier. Coroutines that use members after a co_await hold a lifetime token and check it first,
 * since their owner may be gone by then.
 */
#include "app/proxies/delay/delay_test.h"

#include <algorithm>

#include "app/proxies/groups/proxy_groups.h"
#include "app/proxies/proxy_selection_service.h"
#include "app/state/async/spawn_guarded.h"
#include "app/state/async/when_all.h"

namespace qirvo::proxies {
namespace {

std::vector<DelayTestKey> distinct(const std::vector<DelayTestKey>& keys) {
  std::unordered_set<DelayTestKey, DelayTestKeyHash> seen;
  seen.reserve(keys.size());
  std::vector<DelayTestKey> out;
  out.reserve(keys.size());
  for (const DelayTestKey& k : keys)
    if (seen.insert(k).second) out.push_back(k);
  return out;
}

// A value of 0 marks a running test, and none clears the delay.
Delay delayOf(const DelayTestKey& key, std::optional<std::int64_t> value) {
  Delay d{.name = key.name, .url = key.testUrl, .value = std::nullopt};
  if (value) d.value = state::TruncatingInt{*value};
  return d;
}

}  // namespace

DelayTestKeyBuilder::DelayTestKeyBuilder(std::shared_ptr<ProxySelectionService> selection, Sources sources)
    : selection_(std::move(selection)), sources_(std::move(sources)) {}

std::vector<DelayTestKey> DelayTestKeyBuilder::buildTestKeys(const List<Proxy>& proxies,
                                                             const std::optional<std::string>& testUrl) const {
  const List<Group> groups = sources_.currentGroups();
  const GroupIndex index(groups);
  const SelectedMap selected = selection_->selectedMap();
  const std::string fallbackUrl = sources_.realTestUrl(testUrl);
  std::unordered_set<std::string> names;
  std::unordered_set<DelayTestKey, DelayTestKeyHash> seen;
  std::vector<DelayTestKey> keys;
  names.reserve(proxies.size());
  seen.reserve(proxies.size());
  keys.reserve(proxies.size());
  for (const Proxy& p : proxies) {
    // Two filters work here: names skips a repeated member before the costlier resolution, and
    // seen catches different members that end at the same proxy and URL.
    if (!names.insert(p.name).second) continue;
    const SelectedProxyState resolved = resolveSelectedProxy(p.name, index, selected);
    if (resolved.proxyName.empty()) continue;
    // The URL of the last group passed on the way wins when it is non-empty, else the fallback
    // applies.
    DelayTestKey key{resolved.proxyName,
                     resolved.testUrl && !resolved.testUrl->empty() ? *resolved.testUrl : fallbackUrl};
    if (seen.insert(key).second) keys.push_back(std::move(key));
  }
  return keys;
}

// What one run shares between its tasks.
struct DelayTestCoordinator::Run {
  std::int64_t generation = 0;
  TicketMap tickets;
  std::vector<DelayTestKey> failed;
  // Set once a result was stored, so that a run which changed nothing does not bump the sort
  // number.
  bool applied = false;
};

DelayTestCoordinator::DelayTestCoordinator(std::shared_ptr<ProxySelectionService> selection, Measure measure,
                                           std::function<void()> bumpSortNum)
    : selection_(std::move(selection)), measure_(std::move(measure)), bumpSortNum_(std::move(bumpSortNum)) {}

// From here on the tokens held by suspended coroutines read false, so they return without touching
// members.
DelayTestCoordinator::~DelayTestCoordinator() { lifetime_.end(); }

// A key's older ticket is replaced, which makes a call still running for it drop its result. The
// token differs even between tickets of one generation.
TicketMap DelayTestCoordinator::markPending(const std::vector<DelayTestKey>& keys, std::int64_t generation) {
  TicketMap tickets;
  std::vector<Delay> running;
  running.reserve(keys.size());
  for (const DelayTestKey& key : keys) {
    const PendingTest ticket{generation, ++tokenCounter_};
    pending_[key] = ticket;
    tickets[key] = ticket;
    running.push_back(delayOf(key, 0));
  }
  selection_->recordDelays(running);
  return tickets;
}

void DelayTestCoordinator::clearPending(const std::vector<DelayTestKey>& keys, std::optional<std::int64_t> generation) {
  std::vector<Delay> cleared;
  for (const DelayTestKey& key : keys) {
    const auto it = pending_.find(key);
    // With a generation given, a key that has no ticket or a ticket of another run is left alone,
    // so a stopped run cannot wipe the state of a newer one.
    if (generation && (it == pending_.end() || it->second.generation != *generation)) continue;
    if (it != pending_.end()) pending_.erase(it);
    cleared.push_back(delayOf(key, std::nullopt));
  }
  if (!cleared.empty()) selection_->recordDelays(cleared);
}

void DelayTestCoordinator::clearAllPending() {
  // The keys are copied first because clearPending() erases from pending_, which would invalidate
  // the loop's iterator.
  std::vector<DelayTestKey> keys;
  keys.reserve(pending_.size());
  for (const auto& [key, ticket] : pending_) keys.push_back(key);
  clearPending(keys, std::nullopt);
}

bool DelayTestCoordinator::isIdle(const DelayTestKey& key) const { return !inFlight_.contains(key); }

std::optional<PendingTest> DelayTestCoordinator::pendingTicket(const DelayTestKey& key) const {
  const auto it = pending_.find(key);
  if (it == pending_.end()) return std::nullopt;
  return it->second;
}

QCoro::Task<> DelayTestCoordinator::testDelays(std::vector<DelayTestKey> keys, std::int64_t generation,
                                               bool markPending, std::optional<TicketMap> tickets) {
  const auto self = lifetime_.token();
  auto run = std::make_shared<Run>();
  run->generation = generation;
  const std::vector<DelayTestKey> keySet = distinct(keys);
  if (tickets) run->tickets = std::move(*tickets);
  // A full test takes its tickets here. The queue passes false with a ticket it already holds, and
  // a key without a ticket is skipped by measureOne().
  if (markPending)
    for (auto& [key, ticket] : this->markPending(keySet, generation)) run->tickets[key] = ticket;
  auto batches = runBatches(run, keySet, false);
  const bool finished = co_await std::move(batches);
  if (!self || !finished) co_return;
  if (generation_ == generation && !run->failed.empty()) {
    auto retry = retryFailed(run->failed, generation);
    co_await std::move(retry);
    if (!self) co_return;
    // The retry keeps its own Run, so its stored results do not show in this one and the bump is
    // requested here.
    run->applied = true;
  }
  if (generation_ == generation) {
    if (run->applied && bumpSortNum_) bumpSortNum_();
  } else {
    // runBatches() looks at the generation only before a batch, so a newer test may have begun
    // during the last one. Tickets left from this run are dropped here.
    clearPending(keySet, generation);
  }
}

QCoro::Task<> DelayTestCoordinator::retryFailed(std::vector<DelayTestKey> keys, std::int64_t generation) {
  const auto self = lifetime_.token();
  auto run = std::make_shared<Run>();
  run->generation = generation;
  const std::vector<DelayTestKey> keySet = distinct(keys);
  // New tickets are needed because the first pass removed the old ones when it stored the
  // failures. The delays go back to 0 meanwhile.
  run->tickets = markPending(keySet, generation);
  auto batches = runBatches(run, keySet, true);
  co_await std::move(batches);
}

// True when every batch ran; false when a newer full test stopped the run.
QCoro::Task<bool> DelayTestCoordinator::runBatches(std::shared_ptr<Run> run, std::vector<DelayTestKey> keys,
                                                   bool retry) {
  const auto self = lifetime_.token();
  // Each batch must end before the next starts, which bounds the parallel calls: 25 keys run as
  // 0-9, 10-19 and 20-24.
  for (std::size_t start = 0; start < keys.size(); start += kBatchSize) {
    if (generation_ != run->generation) {
      clearPending(keys, run->generation);
      co_return false;
    }
    const std::size_t end = std::min(keys.size(), start + kBatchSize);
    std::vector<QCoro::Task<>> batch;
    batch.reserve(end - start);
    for (std::size_t i = start; i < end; ++i) batch.push_back(measureOne(run, keys[i], retry));
    auto all = async::whenAll(std::move(batch));
    co_await std::move(all);
    if (!self) co_return false;
  }
  co_return true;
}

QCoro::Task<> DelayTestCoordinator::measureOne(std::shared_ptr<Run> run, DelayTestKey key, bool retry) {
  const auto self = lifetime_.token();
  if (generation_ != run->generation) co_return;
  const auto found = run->tickets.find(key);
  if (found == run->tickets.end()) co_return;
  const PendingTest mine = found->second;
  const auto current = pending_.find(key);
  // The ticket was cleared or replaced before the call began, so nothing is measured.
  if (current == pending_.end() || current->second != mine) co_return;
  // A count, not a flag: a newer full test can start a second call for a key whose older call is
  // still running.
  ++inFlight_[key];
  Delay result;
  std::exception_ptr error;
  try {
    auto call = measure_(key.testUrl, key.name);
    result = co_await std::move(call);
  } catch (...) {
    error = std::current_exception();
  }
  if (!self) co_return;
  // Counted down before the rethrow, so that a failed call does not leave its key busy forever.
  if (--inFlight_[key] == 0) inFlight_.erase(key);
  if (error) std::rethrow_exception(error);
  const auto now = pending_.find(key);
  if (now == pending_.end() || now->second != mine) co_return;  // a newer request took over
  pending_.erase(now);
  selection_->recordDelay(result);
  run->applied = true;
  // Only a first pass collects failures, which limits a key to one retry per run.
  if (!retry && result.value && result.value->value == -1) run->failed.push_back(key);
}

DelayTestQueue::DelayTestQueue(DelayTestCoordinator& coordinator) : coordinator_(coordinator) {}

DelayTestQueue::~DelayTestQueue() { lifetime_.end(); }

// With A and B queued, offering A again leaves B, A, and A carries the newer ticket.
bool DelayTestQueue::offer(DelayTestKey key, PendingTest ticket) {
  if (!coordinator_.isIdle(key)) return false;
  const std::string text = key.text();
  if (queued_.contains(text)) {
    jobs_.erase(std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& j) { return j.key == key; }));
  }
  jobs_.push_back(Job{std::move(key), ticket});
  queued_.insert(text);
  if (!draining_) startDrain();
  return true;
}

void DelayTestQueue::clear() {
  jobs_.clear();
  queued_.clear();
}

void DelayTestQueue::startDrain() {
  // Set before drain() is called, since the task may run at once and an offer() meanwhile must not
  // start a second loop.
  draining_ = true;
  async::spawnGuarded(drain(), "DelayTestQueue.drain");
}

QCoro::Task<> DelayTestQueue::drain() {
  const auto self = lifetime_.token();
  try {
    while (self && !jobs_.empty()) {
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      queued_.erase(job.key.text());
      DelayTestCoordinator& coordinator = coordinator_;
      bool failed = false;
      try {
        std::vector<DelayTestKey> keys{job.key};
        // testGroup() has already taken the ticket, so it is handed over and no new one is marked.
        auto test = coordinator.testDelays(keys, job.ticket.generation, false, TicketMap{{job.key, job.ticket}});
        co_await std::move(test);
      } catch (...) {
        // The error is swallowed so that one failed test does not stop the jobs behind it.
        failed = true;
      }
      if (!self) co_return;
      // A call that threw leaves its ticket and the delay of 0 in place; this resets both unless a
      // newer generation owns the key.
      if (failed) coordinator.clearPending({job.key}, job.ticket.generation);
    }
  } catch (...) {
    if (!self) throw;
    // The flag is released before the restart so that the remaining jobs get a new loop, while the
    // error still reaches spawnGuarded().
    draining_ = false;
    if (!jobs_.empty()) startDrain();
    throw;
  }
  if (self) draining_ = false;
}

DelayTestController::DelayTestController(std::shared_ptr<ProxySelectionService> selection,
                                         DelayTestKeyBuilder::Sources sources, DelayTestCoordinator::Measure measure,
                                         std::function<void()> bumpSortNum)
    : builder_(selection, std::move(sources)), coordinator_(selection, std::move(measure), std::move(bumpSortNum)) {}

// Members go in reverse order of declaration, so the queue ends before the coordinator it refers
// to.
DelayTestController::~DelayTestController() = default;

DelayTestQueue& DelayTestController::queue() {
  if (!queue_) queue_ = std::make_unique<DelayTestQueue>(coordinator_);
  return *queue_;
}

// Uses the current generation without raising it, so a running full test goes on. Keys whose call
// is in flight are skipped.
void DelayTestController::testGroup(const List<Proxy>& proxies, const std::optional<std::string>& testUrl) {
  const std::int64_t g = coordinator_.generation();
  for (const DelayTestKey& key : builder_.buildTestKeys(proxies, testUrl)) {
    if (!coordinator_.isIdle(key)) continue;
    const TicketMap ticket = coordinator_.markPending({key}, g);
    if (!queue().offer(key, ticket.at(key))) coordinator_.clearPending({key}, g);
  }
}

// The order matters: raising the generation stops older runs, then waiting jobs and old tickets
// go, and only then are new tickets taken. Clearing after that would remove the new ones too.
QCoro::Task<> DelayTestController::testAll(List<Proxy> proxies) {
  const std::int64_t g = coordinator_.nextGeneration();
  if (queue_) queue_->clear();
  coordinator_.clearAllPending();
  std::vector<DelayTestKey> keys = builder_.buildTestKeys(proxies, std::nullopt);
  auto run = coordinator_.testDelays(std::move(keys), g, true, std::nullopt);
  co_await std::move(run);
}

}  // namespace qirvo::proxies
