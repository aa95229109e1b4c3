#include "app/state/async/spawn_guarded.h"

#include "app/state/async/fake_time.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using qirvo::async::FakeTime;
using qirvo::async::ScopedErrorSink;
using qirvo::async::spawnGuarded;

namespace {

struct SinkRecorder {
  std::vector<std::string> lines;
  ScopedErrorSink scope{[this](std::exception_ptr e, const std::string& source) {
    lines.push_back(source + ": " + qirvo::async::describeException(e));
  }};
};

QCoro::Task<int> failLater(FakeTime& time) {
  co_await qirvo::async::sleepFor(time, 10ms);
  throw std::runtime_error("disk full");
}

}  // namespace

TEST(SpawnGuardedTest, ExceptionsEscapingDetachedWorkReachTheSink) {
  FakeTime time;
  SinkRecorder sink;
  spawnGuarded(failLater(time), "subscription refresh");
  spawnGuarded([]() -> QCoro::Task<> {
        throw std::logic_error("before the first await");
        co_return;
      }, "startup step");
  spawnGuarded([] { throw std::runtime_error("plain function"); }, "tray click");
  EXPECT_EQ(sink.lines, (std::vector<std::string>{"startup step: before the first await", "tray click: plain function"}));
  time.advance(10ms);
  ASSERT_EQ(sink.lines.size(), 3u);
  EXPECT_EQ(sink.lines[2], "subscription refresh: disk full");
}

TEST(SpawnGuardedTest, CoroutineLambdaCapturesOutliveTheLambdaObject) {
  FakeTime time;
  SinkRecorder sink;
  auto seen = std::make_shared<std::string>();
  {
    std::string text = "captured by value";
    spawnGuarded(
        [&time, seen, text]() -> QCoro::Task<> {
          co_await qirvo::async::sleepFor(time, 5ms);
          *seen = text;  // the closure must still exist here
        },
        "capture check");
  }
  time.advance(5ms);
  EXPECT_EQ(*seen, "captured by value");
  EXPECT_TRUE(sink.lines.empty());
}

TEST(SpawnGuardedTest, DefaultSinkWritesOneLineToStderr) {
  ScopedErrorSink defaultSink{nullptr};
  testing::internal::CaptureStderr();
  spawnGuarded([] { throw std::runtime_error("boom"); }, "zone");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unhandled error in zone: boom\n");
}
