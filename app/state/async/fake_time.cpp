#include "app/state/async/fake_time.h"

#include "app/state/async/call_soon.h"

#include <algorithm>

namespace qirvo::async {

using std::chrono::milliseconds;
using SteadyPoint = std::chrono::steady_clock::time_point;

struct FakeTime::Entry {
  std::shared_ptr<std::function<void()>> callback;
  milliseconds interval{0};
  bool repeating = false;
  bool active = true;
  Key key;
};

class FakeTime::FakeTimer final : public Timer {
 public:
  FakeTimer(FakeTime& owner, std::shared_ptr<Entry> entry)
      : owner_(&owner), alive_(owner.alive_), entry_(std::move(entry)) {}
  ~FakeTimer() override { cancel(); }

  void cancel() override {
    if (!entry_->active) return;
    entry_->active = false;
    if (!alive_.expired()) owner_->unschedule(entry_->key);
  }
  bool isActive() const override { return entry_->active && !alive_.expired(); }

 private:
  FakeTime* owner_;
  std::weak_ptr<bool> alive_;
  std::shared_ptr<Entry> entry_;
};

FakeTime::FakeTime()
    : wall_(std::chrono::system_clock::time_point(std::chrono::seconds(1704067200))),
      mono_(SteadyPoint(std::chrono::seconds(1000))),
      start_(mono_),
      alive_(std::make_shared<bool>(true)) {}

FakeTime::~FakeTime() = default;

void FakeTime::setWallTime(const QDateTime& t) {
  wall_ = std::chrono::system_clock::time_point(milliseconds(t.toMSecsSinceEpoch()));
}

FakeTime::Key FakeTime::schedule(SteadyPoint due, std::shared_ptr<Entry> entry) {
  Key key{due, sequence_++};
  entry->key = key;
  timers_.emplace(key, std::move(entry));
  return key;
}

void FakeTime::unschedule(const Key& key) { timers_.erase(key); }

std::unique_ptr<Timer> FakeTime::singleShot(milliseconds delay, std::function<void()> callback) {
  auto entry = std::make_shared<Entry>();
  entry->callback = std::make_shared<std::function<void()>>(std::move(callback));
  schedule(mono_ + std::max(delay, milliseconds(0)), entry);
  return std::make_unique<FakeTimer>(*this, entry);
}

std::unique_ptr<Timer> FakeTime::repeating(milliseconds interval, std::function<void()> callback) {
  auto entry = std::make_shared<Entry>();
  entry->callback = std::make_shared<std::function<void()>>(std::move(callback));
  // A zero interval would fire forever within one advance(); the fake ticks at 1 ms.
  entry->interval = std::max(interval, milliseconds(1));
  entry->repeating = true;
  schedule(mono_ + entry->interval, entry);
  return std::make_unique<FakeTimer>(*this, entry);
}

void FakeTime::moveTo(SteadyPoint t) {
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(t - mono_);
  mono_ = t;
}

void FakeTime::sleep(milliseconds duration) {
  const milliseconds d = std::max(duration, milliseconds(0));
  slept_ += d;
  wall_ += d;
}

void FakeTime::advance(milliseconds step) {
  const SteadyPoint target = mono_ + std::max(step, milliseconds(0));
  for (;;) {
    drainPostedCalls();
    if (timers_.empty() || timers_.begin()->first.first > target) break;
    auto node = timers_.extract(timers_.begin());
    std::shared_ptr<Entry> entry = std::move(node.mapped());
    moveTo(node.key().first);
    if (entry->repeating) schedule(mono_ + entry->interval, entry);
    else entry->active = false;
    auto callback = entry->callback;  // survives the handle being destroyed inside
    (*callback)();
  }
  moveTo(target);
  drainPostedCalls();
}

milliseconds FakeTime::nextDueIn() const {
  if (timers_.empty()) return milliseconds(-1);
  return std::chrono::duration_cast<milliseconds>(timers_.begin()->first.first - mono_);
}

milliseconds FakeTime::elapsed() const { return std::chrono::duration_cast<milliseconds>(mono_ - start_); }

}  // namespace qirvo::async
