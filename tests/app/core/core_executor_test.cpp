#include <gtest/gtest.h>

#include "app/core/executor/core_executor.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/state/async/completer.h"
#include "app/state/async/fake_time.h"
#include "tests/support/async_probe.h"

using namespace qirvo;

namespace {

QStringList execLines() {
  QStringList out;
  for (const auto& l : shell::viewerLogBuffer().lines()) {
    const auto at = l.indexOf(QStringLiteral("[CORE_EXEC] "));
    if (at >= 0) out << l.mid(at + 12);
  }
  return out;
}

TEST(CoreExecutorTest, RunsOneAtATimeInArrivalOrder) {
  shell::viewerLogBuffer().clear();
  async::FakeTime time;
  core::CoreExecutor exec;
  async::Completer<int> firstGate;
  std::vector<std::string> order;
  auto body = [&](std::string name, std::optional<async::Completer<int>> gate) {
    return [&, name, gate](int, core::ExecutorHandle&) -> QCoro::Task<int> {
      order.push_back(name + " in");
      int v = gate ? co_await gate->future() : 0;
      order.push_back(name + " out");
      co_return v;
    };
  };
  auto a = test::startProbe(exec.run(QStringLiteral("connect"), body("a", firstGate)));
  auto b = test::startProbe(exec.run(QStringLiteral("vpn-start"), [&](int, core::ExecutorHandle&) -> QCoro::Task<int> {
    order.push_back("b in");
    throw std::runtime_error("no profile");
    co_return 0;
  }));
  auto c = test::startProbe(exec.run(QStringLiteral("destroy"), body("c", std::nullopt), true));
  time.flush();
  EXPECT_EQ(order, std::vector<std::string>{"a in"});  // preempt does not interrupt, "destroy" waits
  firstGate.complete(7);
  time.flush();
  EXPECT_EQ(a.value(), 7);
  EXPECT_TRUE(b.failed<std::runtime_error>());
  EXPECT_EQ(c.value(), 0);
  EXPECT_EQ(order, (std::vector<std::string>{"a in", "a out", "b in", "c in", "c out"}));
  EXPECT_EQ(execLines(), (QStringList{"enter connect #1 preempt=false", "exit connect #1 ok",
                                      "enter vpn-start #2 preempt=false", "exit vpn-start #2 error=no profile",
                                      "enter destroy #3 preempt=true", "exit destroy #3 ok"}));
  EXPECT_FALSE(exec.isBusy());
}

TEST(CoreSetupCounterTest, FlagFollowsTheCount) {
  core::CoreSetupCounter c;
  c.begin();
  c.begin();
  c.end();
  EXPECT_TRUE(c.inProgress());
  c.end();
  c.end();  // never below zero
  EXPECT_FALSE(c.inProgress());
  c.begin();
  EXPECT_EQ(c.count(), 1);
}

}  // namespace
