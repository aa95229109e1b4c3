#pragma once
// In-process resolvers with scripted latencies and answers, a settable clock and a
// logger that keeps its lines.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "httplib/vostrel/core/clock.h"
#include "httplib/vostrel/core/resolver.h"

namespace corvel::vostrel::test {

struct Step {
  Duration latency{};
  Result<Records> result = Records{};
};

inline Records aRecords(std::initializer_list<std::pair<std::string, uint32_t>> values) {
  Records out;
  for (const auto& [v, ttl] : values) out.push_back(Record{kTypeA, v, ttl});
  return out;
}

class FakeResolver final : public Resolver, public Closer {
 public:
  FakeResolver(std::string name, std::function<Step()> script) : name_(std::move(name)), script_(std::move(script)) {}
  FakeResolver(std::string name, Step step) : FakeResolver(std::move(name), [step] { return step; }) {}

  std::string Name() const override { return name_; }
  Result<Records> ResolveType(const Context& ctx, const std::string&, RecordType) override {
    calls++;
    {
      std::lock_guard lock(m_);
      starts_.push_back(SteadyClock::now());
    }
    const Step step = script_();
    if (step.latency > Duration::zero() && ctx.waitFor(step.latency)) {
      {
        std::lock_guard lock(m_);
        lastCause_ = ctx.cause();
      }
      cancelled++;
      finished++;
      return errorf("fake %s: %w", name_, ctx.err());
    }
    finished++;
    return step.result;
  }
  Error Close() override {
    closes++;
    return closeError;
  }

  std::vector<SteadyClock::time_point> starts() const {
    std::lock_guard lock(m_);
    return starts_;
  }
  Error lastCause() const {
    std::lock_guard lock(m_);
    return lastCause_;
  }
  // Waits (briefly) until `n` queries have started.
  bool waitStarted(int n, Duration limit = std::chrono::seconds(3)) const {
    const auto until = SteadyClock::now() + limit;
    while (calls.load() < n && SteadyClock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return calls.load() >= n;
  }
  // Waits (briefly) until `n` queries have finished.
  bool waitFinished(int n, Duration limit = std::chrono::seconds(3)) const {
    const auto until = SteadyClock::now() + limit;
    while (finished.load() < n && SteadyClock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return finished.load() >= n;
  }

  std::atomic<int> calls{0}, cancelled{0}, finished{0}, closes{0};
  Error closeError;

 private:
  std::string name_;
  std::function<Step()> script_;
  mutable std::mutex m_;
  std::vector<SteadyClock::time_point> starts_;
  Error lastCause_;
};

class FakeClock final : public Clock {
 public:
  SteadyClock::time_point now() const override {
    std::lock_guard lock(m_);
    return now_;
  }
  void advance(Duration d) {
    std::lock_guard lock(m_);
    now_ += d;
  }

 private:
  mutable std::mutex m_;
  SteadyClock::time_point now_ = SteadyClock::now();
};

class RecordingLogger final : public Logger {
 public:
  void Debug(std::string_view message, const std::vector<Field>& fields) override { add("debug", message, fields); }
  void Info(std::string_view message, const std::vector<Field>& fields) override { add("info", message, fields); }
  void Error(std::string_view message, const corvel::Error&, const std::vector<Field>& fields) override {
    add("error", message, fields);
  }
  int count(std::string_view message) const {
    std::lock_guard lock(m_);
    int n = 0;
    for (const auto& l : lines_) n += l.message == message;
    return n;
  }
  std::string field(std::string_view message, std::string_view key) const {
    std::lock_guard lock(m_);
    for (const auto& l : lines_)
      if (l.message == message)
        for (const auto& f : l.fields)
          if (f.Key == key) return fieldValueText(f);
    return {};
  }

 private:
  struct Line {
    std::string level, message;
    std::vector<Field> fields;
  };
  void add(const char* level, std::string_view message, const std::vector<Field>& fields) {
    std::lock_guard lock(m_);
    lines_.push_back({level, std::string(message), fields});
  }
  mutable std::mutex m_;
  std::vector<Line> lines_;
};

// Waits (briefly) until only `holders` owners are left of `r`: the tasks that ran
// it, and whatever they did after its answer, have ended.
template <class T>
bool waitReleased(const std::shared_ptr<T>& r, long holders, Duration limit = std::chrono::seconds(3)) {
  const auto until = SteadyClock::now() + limit;
  while (r.use_count() > holders && SteadyClock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return r.use_count() <= holders;
}

inline std::shared_ptr<FakeResolver> fake(std::string name, Duration latency, Result<Records> result) {
  return std::make_shared<FakeResolver>(std::move(name), Step{latency, std::move(result)});
}

}  // namespace corvel::vostrel::test
