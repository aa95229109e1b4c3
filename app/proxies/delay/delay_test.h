// Latency tests of proxies: which measurements to run, bounded batches for a
// full test and a queue for single ones, tickets so that an abandoned or
// replaced run never overwrites newer results, and one retry of a failure.
//
// A key passes through: no ticket -> ticket taken (delay 0) -> core call
// running (counted in flight) -> result stored (ticket removed) or abandoned
// (ticket removed, delay none). A new full test raises the generation, which
// stops every older run before its next batch.
#pragma once

#include <QCoroTask>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/core/lifetime_token.h"
#include "app/proxies/models/proxy_models.h"

namespace qirvo::proxies {

class ProxySelectionService;

// One measurement: the real proxy and the URL to test it against.
struct DelayTestKey {
  std::string name;
  std::string testUrl;
  // For de-duplication: the URL, "|", the name.
  std::string text() const { return testUrl + "|" + name; }
  bool operator==(const DelayTestKey&) const = default;
};

// Hashes the two parts in place: a run marks thousands of keys, and building
// each key's text to hash it was a good part of that.
struct DelayTestKeyHash {
  std::size_t operator()(const DelayTestKey& k) const {
    const std::size_t url = std::hash<std::string_view>{}(k.testUrl);
    const std::size_t name = std::hash<std::string_view>{}(k.name);
    return url ^ (name + 0x9e3779b97f4a7c15ULL + (url << 6) + (url >> 2));
  }
};

// The ticket of a measurement that was asked for.
struct PendingTest {
  std::int64_t generation = 0;
  std::int64_t token = 0;
  bool operator==(const PendingTest&) const = default;
};

using TicketMap = std::unordered_map<DelayTestKey, PendingTest, DelayTestKeyHash>;

class DelayTestKeyBuilder {
 public:
  struct Sources {
    // The groups shown for the current mode.
    std::function<List<Group>()> currentGroups;
    // The given URL when non-empty, else the settings' test URL.
    std::function<std::string(const std::optional<std::string>&)> realTestUrl;
  };
  DelayTestKeyBuilder(std::shared_ptr<ProxySelectionService> selection, Sources sources);

  // Distinct keys in order of first appearance; a member that is a group is
  // measured as the proxy it ends at.
  std::vector<DelayTestKey> buildTestKeys(const List<Proxy>& proxies, const std::optional<std::string>& testUrl) const;

 private:
  std::shared_ptr<ProxySelectionService> selection_;
  Sources sources_;
};

class DelayTestCoordinator {
 public:
  static constexpr std::size_t kBatchSize = 10;
  // One latency test (CoreController.getDelay).
  using Measure = std::function<QCoro::Task<Delay>(std::string testUrl, std::string name)>;

  DelayTestCoordinator(std::shared_ptr<ProxySelectionService> selection, Measure measure,
                       std::function<void()> bumpSortNum);
  ~DelayTestCoordinator();
  DelayTestCoordinator(const DelayTestCoordinator&) = delete;
  DelayTestCoordinator& operator=(const DelayTestCoordinator&) = delete;

  // Ends when the run has ended; the first error of a batch ends it after
  // that batch and propagates.
  QCoro::Task<> testDelays(std::vector<DelayTestKey> keys, std::int64_t generation, bool markPending,
                           std::optional<TicketMap> tickets);
  QCoro::Task<> retryFailed(std::vector<DelayTestKey> keys, std::int64_t generation);

  // New tickets for the keys, their delays set to 0, as one edit.
  TicketMap markPending(const std::vector<DelayTestKey>& keys, std::int64_t generation);
  // Drops the keys' tickets (only those of `generation` when given) and sets
  // their delays to none, as one edit.
  void clearPending(const std::vector<DelayTestKey>& keys, std::optional<std::int64_t> generation);
  void clearAllPending();
  bool isIdle(const DelayTestKey& key) const;
  std::int64_t nextGeneration() { return ++generation_; }
  std::int64_t generation() const { return generation_; }
  std::optional<PendingTest> pendingTicket(const DelayTestKey& key) const;

 private:
  struct Run;
  QCoro::Task<bool> runBatches(std::shared_ptr<Run> run, std::vector<DelayTestKey> keys, bool retry);
  QCoro::Task<> measureOne(std::shared_ptr<Run> run, DelayTestKey key, bool retry);

  std::shared_ptr<ProxySelectionService> selection_;
  Measure measure_;
  std::function<void()> bumpSortNum_;
  std::int64_t generation_ = 0;
  std::int64_t tokenCounter_ = 0;
  TicketMap pending_;
  std::unordered_map<DelayTestKey, int, DelayTestKeyHash> inFlight_;
  core::LifetimeAnchor<DelayTestCoordinator> lifetime_{*this};
};

// Single tests, one after another, in the order asked; a newer request for a
// queued key replaces the queued one at the end.
class DelayTestQueue {
 public:
  explicit DelayTestQueue(DelayTestCoordinator& coordinator);
  ~DelayTestQueue();
  DelayTestQueue(const DelayTestQueue&) = delete;
  DelayTestQueue& operator=(const DelayTestQueue&) = delete;

  // False when the key's core call is still running.
  bool offer(DelayTestKey key, PendingTest ticket);
  void clear();
  std::size_t size() const { return jobs_.size(); }
  bool isDraining() const { return draining_; }

 private:
  struct Job {
    DelayTestKey key;
    PendingTest ticket;
  };
  void startDrain();
  QCoro::Task<> drain();

  DelayTestCoordinator& coordinator_;
  std::deque<Job> jobs_;
  std::unordered_set<std::string> queued_;
  bool draining_ = false;
  core::LifetimeAnchor<DelayTestQueue> lifetime_{*this};
};

// The screens' entry: a full test of many proxies, or single tests queued.
class DelayTestController {
 public:
  DelayTestController(std::shared_ptr<ProxySelectionService> selection, DelayTestKeyBuilder::Sources sources,
                      DelayTestCoordinator::Measure measure, std::function<void()> bumpSortNum);
  ~DelayTestController();

  // Queues one test per key and returns at once.
  void testGroup(const List<Proxy>& proxies, const std::optional<std::string>& testUrl);
  // Abandons every older run, then tests all; ends when this run has ended.
  QCoro::Task<> testAll(List<Proxy> proxies);

  DelayTestCoordinator& coordinator() { return coordinator_; }
  const DelayTestKeyBuilder& keyBuilder() const { return builder_; }

 private:
  DelayTestQueue& queue();

  DelayTestKeyBuilder builder_;
  DelayTestCoordinator coordinator_;
  std::unique_ptr<DelayTestQueue> queue_;
};

}  // namespace qirvo::proxies
