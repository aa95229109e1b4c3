// The connection pool's driving rules: a lone caller drives the multi handle on
// its own thread, transfers that arrive meanwhile are driven for it, the loop's
// thread takes over what a returning driver leaves, cancellation and deadlines end
// a transfer whoever drives, the pool may go while its thread still drives, and
// transfers started without a waiting caller continue on the loop's thread only.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "httplib/client/curl_loop.h"
#include "tools/standins/http/routed_http_server.h"

namespace corvel {
namespace {

using namespace std::chrono_literals;
using qirvo::standins::HttpExchange;
using qirvo::standins::HttpRequest;
using qirvo::standins::RoutedHttpServer;

// Answers held back until the test opens their gate: /gate/<name>.
class Gates {
 public:
  void open(const std::string& name) {
    {
      std::lock_guard lock(m_);
      open_.insert(name);
    }
    cv_.notify_all();
  }
  void openAll() {
    {
      std::lock_guard lock(m_);
      all_ = true;
    }
    cv_.notify_all();
  }
  void wait(const std::string& name) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return all_ || open_.count(name); });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::set<std::string> open_;
  bool all_ = false;
};

// One transfer: the easy handle, what came back and on which threads.
struct Transfer {
  explicit Transfer(const std::string& url) {
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
  }
  ~Transfer() { curl_easy_cleanup(h); }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  static size_t onBody(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->body.append(data, size * n);
    t->bodyThreads.insert(std::this_thread::get_id());
    return size * n;
  }

  CURL* h = curl_easy_init();
  std::string body;
  std::set<std::thread::id> bodyThreads;
};

class CurlLoopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }

  CurlLoopTest()
      : origin_([this](const HttpRequest& req, HttpExchange& r) {
          if (req.target.rfind("/gate/", 0) == 0) gates_.wait(req.target.substr(6));
          if (req.target == "/hang") return r.hang();
          r.send(RoutedHttpServer::rawResponse(200, "body of " + req.target));
        }) {}
  ~CurlLoopTest() override { gates_.openAll(); }

  std::string url(const std::string& path) const { return origin_.url(path); }

  Gates gates_;
  RoutedHttpServer origin_;
  std::shared_ptr<CurlLoop> loop_ = std::make_shared<CurlLoop>(8);
};

TEST_F(CurlLoopTest, ALoneRequestRunsOnTheCallersThread) {
  for (int i = 0; i < 3; ++i) {
    Transfer t(url("/one"));
    EXPECT_EQ(loop_->perform(t.h, Context::background()), CURLE_OK);
    EXPECT_EQ(t.body, "body of /one");
    EXPECT_EQ(t.bodyThreads, std::set{std::this_thread::get_id()});
  }
}

TEST_F(CurlLoopTest, TransfersArrivingWhileOneDrivesAreDrivenAndHandedOver) {
  // A drives; B arrives and waits; A ends first, so B finishes after the hand-over.
  Transfer a(url("/gate/a")), b(url("/gate/b"));
  std::thread::id aThread, bThread;
  auto first = std::async(std::launch::async, [&] {
    aThread = std::this_thread::get_id();
    return loop_->perform(a.h, Context::background());
  });
  ASSERT_TRUE(origin_.waitForRequests(1, 5s));
  auto second = std::async(std::launch::async, [&] {
    bThread = std::this_thread::get_id();
    return loop_->perform(b.h, Context::background());
  });
  ASSERT_TRUE(origin_.waitForRequests(2, 5s));  // the driver picked B up
  gates_.open("a");
  EXPECT_EQ(first.get(), CURLE_OK);
  EXPECT_EQ(a.body, "body of /gate/a");
  EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
  gates_.open("b");
  EXPECT_EQ(second.get(), CURLE_OK);
  EXPECT_EQ(b.body, "body of /gate/b");
  EXPECT_FALSE(b.bodyThreads.count(bThread));
  EXPECT_FALSE(b.bodyThreads.count(aThread));  // A had returned: the loop's thread read it

  // The loop's thread gave the right up again: the next lone caller drives.
  Transfer c(url("/c"));
  EXPECT_EQ(loop_->perform(c.h, Context::background()), CURLE_OK);
  EXPECT_EQ(c.bodyThreads, std::set{std::this_thread::get_id()});
}

TEST_F(CurlLoopTest, CancellingTheDriverOrAWaiterEndsOnlyThatTransfer) {
  struct Case {
    const char* name;
    bool cancelDriver;
  };
  for (const Case& c : {Case{"driver", true}, Case{"waiter", false}}) {
    SCOPED_TRACE(c.name);
    const size_t seen = origin_.requests().size();
    Transfer driver(url("/hang")), waiter(url("/hang"));
    const Context driverCtx = Context::withCancel(Context::background());
    const Context waiterCtx = Context::withCancel(Context::background());
    auto d = std::async(std::launch::async, [&] { return loop_->perform(driver.h, driverCtx); });
    ASSERT_TRUE(origin_.waitForRequests(seen + 1, 5s));
    auto w = std::async(std::launch::async, [&] { return loop_->perform(waiter.h, waiterCtx); });
    ASSERT_TRUE(origin_.waitForRequests(seen + 2, 5s));

    auto& cancelled = c.cancelDriver ? d : w;
    auto& running = c.cancelDriver ? w : d;
    std::thread([&] { (c.cancelDriver ? driverCtx : waiterCtx).cancel(); }).join();
    ASSERT_EQ(cancelled.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(cancelled.get(), CURLE_ABORTED_BY_CALLBACK);
    EXPECT_EQ(running.wait_for(50ms), std::future_status::timeout);
    (c.cancelDriver ? waiterCtx : driverCtx).cancel();
    ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(running.get(), CURLE_ABORTED_BY_CALLBACK);
  }
}

TEST_F(CurlLoopTest, ADeadlineEndsATransferThatNobodyElseWakes) {
  Transfer t(url("/hang"));
  const auto start = SteadyClock::now();
  EXPECT_EQ(loop_->perform(t.h, Context::withTimeout(Context::background(), 200ms)), CURLE_ABORTED_BY_CALLBACK);
  const auto took = SteadyClock::now() - start;
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 2s);
}

TEST_F(CurlLoopTest, SixteenCallersWithCancelsFromAnotherThread) {
  constexpr int kCallers = 16, kEach = 12;
  std::mutex m;
  std::vector<Context> live;
  std::atomic<int> ok{0}, aborted{0}, wrong{0};
  std::atomic<bool> done{false};
  std::thread canceller([&] {
    std::mt19937 rng(7);
    while (!done) {
      {
        std::lock_guard lock(m);
        if (!live.empty()) live[rng() % live.size()].cancel();
      }
      std::this_thread::sleep_for(2ms);
    }
  });
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i)
    callers.emplace_back([&, i] {
      for (int n = 0; n < kEach; ++n) {
        const bool hangs = (i + n) % 4 == 0;  // only a cancel ends these
        Transfer t(url(hangs ? "/hang" : "/quick"));
        const Context ctx = Context::withTimeout(Context::background(), 20s);
        if (hangs) {
          std::lock_guard lock(m);
          live.push_back(ctx);
        }
        const CURLcode code = loop_->perform(t.h, ctx);
        if (code == CURLE_OK && t.body == "body of /quick") ++ok;
        else if (code == CURLE_ABORTED_BY_CALLBACK && ctx.done()) ++aborted;
        else ++wrong;
        std::lock_guard lock(m);
        std::erase_if(live, [&](const Context& c) { return c.done(); });
      }
    });
  for (auto& c : callers) c.join();
  done = true;
  canceller.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(ok + aborted, kCallers * kEach);
  EXPECT_GE(aborted, kCallers * kEach / 4);  // every hanging one was cancelled
}

TEST_F(CurlLoopTest, ThePoolGoesWithItsLastCallerWhileItsThreadDrives) {
  // B's transfer is the loop thread's when B drops the last reference, so the
  // pool ends around a thread that may still be driving.
  for (int round = 0; round < 20; ++round) {
    const std::string name = "r" + std::to_string(round);
    auto loop = std::make_shared<CurlLoop>(8);
    Transfer a(url("/gate/" + name + "a")), b(url("/gate/" + name + "b"));
    const size_t seen = origin_.requests().size();
    const auto run = [](std::shared_ptr<CurlLoop> l, Transfer& t) { return l->perform(t.h, Context::background()); };
    auto first = std::async(std::launch::async, run, loop, std::ref(a));
    ASSERT_TRUE(origin_.waitForRequests(seen + 1, 5s));
    auto second = std::async(std::launch::async, run, loop, std::ref(b));
    ASSERT_TRUE(origin_.waitForRequests(seen + 2, 5s));
    loop.reset();
    gates_.open(name + "a");
    EXPECT_EQ(first.get(), CURLE_OK);
    gates_.open(name + "b");
    EXPECT_EQ(second.get(), CURLE_OK);
    EXPECT_EQ(b.body, "body of /gate/" + name + "b");
  }
}

// What a started transfer's continuation saw.
struct Continuation {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<CURLcode, std::thread::id>> calls;
  std::function<void(CURLcode)> then(std::function<void()> more = {}) {
    return [this, more](CURLcode code) {
      if (more) more();
      // Notified under the lock: the waiter may destroy this once it sees the call.
      std::lock_guard lock(m);
      calls.emplace_back(code, std::this_thread::get_id());
      cv.notify_all();
    };
  }
  bool wait(size_t n = 1) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 5s, [&] { return calls.size() >= n; });
  }
};

TEST_F(CurlLoopTest, StartedTransfersContinueOnTheLoopsThreadOnly) {
  // Alone: the loop's thread drives it and continues it.
  Transfer lone(url("/lone"));
  Continuation c1;
  loop_->start(lone.h, Context::background(), c1.then());
  ASSERT_TRUE(c1.wait());
  EXPECT_EQ(c1.calls[0].first, CURLE_OK);
  EXPECT_EQ(lone.body, "body of /lone");
  const std::thread::id loopThread = c1.calls[0].second;
  EXPECT_NE(loopThread, std::this_thread::get_id());

  // Ending while a caller drives: the caller reads it, the loop's thread continues it.
  Transfer driver(url("/gate/driver")), started(url("/gate/started"));
  auto d = std::async(std::launch::async, [&] { return loop_->perform(driver.h, Context::background()); });
  ASSERT_TRUE(origin_.waitForRequests(2, 5s));
  Continuation c2;
  loop_->start(started.h, Context::background(), c2.then());
  ASSERT_TRUE(origin_.waitForRequests(3, 5s));
  gates_.open("started");
  ASSERT_TRUE(c2.wait());
  EXPECT_EQ(c2.calls[0], std::make_pair(CURLE_OK, loopThread));
  gates_.open("driver");
  EXPECT_EQ(d.get(), CURLE_OK);

  // Cancelled, before and while it runs: one call each, with the abort.
  for (const bool before : {true, false}) {
    SCOPED_TRACE(before ? "before" : "while");
    Transfer t(url("/hang"));
    const Context ctx = Context::withCancel(Context::background());
    if (before) ctx.cancel();
    Continuation c;
    const size_t seen = origin_.requests().size();
    loop_->start(t.h, ctx, c.then());
    if (!before) {
      ASSERT_TRUE(origin_.waitForRequests(seen + 1, 5s));
      std::thread([&] { ctx.cancel(); }).join();
    }
    ASSERT_TRUE(c.wait());
    std::this_thread::sleep_for(20ms);
    ASSERT_EQ(c.calls.size(), 1u);
    EXPECT_EQ(c.calls[0], std::make_pair(CURLE_ABORTED_BY_CALLBACK, loopThread));
  }
}

TEST_F(CurlLoopTest, AContinuationMayRunTheNextTransferOnTheSameLoop) {
  // While another transfer keeps the loop's thread driving, a continuation's
  // perform() is driven on by that same thread; then one starts the next.
  Transfer hold(url("/gate/hold")), first(url("/first")), nested(url("/nested")), next(url("/next"));
  Continuation holding, chained, last;
  loop_->start(hold.h, Context::background(), holding.then());
  ASSERT_TRUE(origin_.waitForRequests(1, 5s));
  CURLcode nestedCode = CURLE_FAILED_INIT;
  loop_->start(first.h, Context::background(), chained.then([&] {
    nestedCode = loop_->perform(nested.h, Context::background());
    loop_->start(next.h, Context::background(), last.then());
  }));
  ASSERT_TRUE(chained.wait());
  EXPECT_EQ(nestedCode, CURLE_OK);
  EXPECT_EQ(nested.body, "body of /nested");
  ASSERT_TRUE(last.wait());
  EXPECT_EQ(last.calls[0].first, CURLE_OK);
  EXPECT_EQ(next.body, "body of /next");
  gates_.open("hold");
  ASSERT_TRUE(holding.wait());
  EXPECT_EQ(holding.calls[0].first, CURLE_OK);
}

TEST_F(CurlLoopTest, StoppingEndsStartedTransfersAndRefusesNewOnes) {
  Transfer hanging(url("/hang")), later(url("/later"));
  Continuation c;
  loop_->start(hanging.h, Context::background(), c.then());
  ASSERT_TRUE(origin_.waitForRequests(1, 5s));
  loop_->stop();
  ASSERT_TRUE(c.wait());
  EXPECT_EQ(c.calls[0].first, CURLE_ABORTED_BY_CALLBACK);
  loop_->start(later.h, Context::background(), c.then());
  ASSERT_TRUE(c.wait(2));
  EXPECT_EQ(c.calls[1].first, CURLE_ABORTED_BY_CALLBACK);
  EXPECT_EQ(loop_->perform(later.h, Context::background()), CURLE_ABORTED_BY_CALLBACK);
}

}  // namespace
}  // namespace corvel
