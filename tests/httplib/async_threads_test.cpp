// Asynchronous requests run on the library's bounded threads: a thousand in
// flight do not take a thread each, every callback arrives exactly once (also for
// the requests that vuvadar_cancel_all ends), and never on the caller's thread.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "tests/support/thread_count.h"
#include "httplib/vostrel/core/background.h"
#include "tests/httplib/support/corvel_library.h"
#include "tests/support/peer_server.h"
#include "tests/support/test_ca.h"

namespace qirvo::test {
namespace {

using namespace std::chrono_literals;
using corvel::Json;


// What the callbacks received, by request id.
struct Answers {
  std::mutex m;
  std::condition_variable cv;
  std::map<std::string, std::vector<Json>> byId;
  std::set<std::thread::id> threads;
  size_t total = 0;

  void add(Json answer) {
    // Notified under the lock: the test may end once it sees the count.
    std::lock_guard lock(m);
    threads.insert(std::this_thread::get_id());
    byId[answer.value("id", std::string())].push_back(std::move(answer));
    ++total;
    cv.notify_all();
  }
  bool waitFor(size_t n, std::chrono::seconds limit) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, limit, [&] { return total >= n; });
  }
};
Answers* gAnswers = nullptr;

void onAnswer(char* text) {
  CorvelLibrary& lib = CorvelLibrary::testing();
  Json answer = *corvel::parseJson(lib.open(text));
  lib.free_string(text);
  gAnswers->add(std::move(answer));
}

// nginx over TLS with HTTP/2: /fast answers at once, /slow sends its body at one
// byte a second, so its requests stay in flight.
std::unique_ptr<PeerServer> nginx() {
  auto cert = TestCa::instance().issue({"localhost", "127.0.0.1"});
  return PeerServer::nginx(
      "server {\n"
      "  listen 127.0.0.1:{PORT0} ssl http2;\n"
      "  http2_max_concurrent_streams 1024;\n"
      "  keepalive_requests 100000;\n"
      "  ssl_certificate " + cert.certPem.string() + ";\n"
      "  ssl_certificate_key " + cert.keyPem.string() + ";\n"
      "  location = /fast { return 200 \"fast\"; }\n"
      "  location = /slow { limit_rate 1; alias {DIR}/slow.txt; }\n"
      "}\n");
}

TEST(AsyncThreads, AThousandInFlightOnBoundedThreadsAndCancelAllAnswersEachOnce) {
  CorvelLibrary& lib = CorvelLibrary::testing();
  auto peer = nginx();
  {
    FILE* f = std::fopen((peer->dir() / "slow.txt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(std::string(4096, 's').c_str(), f);
    std::fclose(f);
  }
  const std::string base = "https://localhost:" + std::to_string(peer->port());
  Answers answers;
  gAnswers = &answers;
  const size_t before = threadCount();

  constexpr int kRequests = 1000;
  for (int i = 0; i < kRequests; ++i) {
    const bool slow = i % 2 == 1;
    const Json req = {{"id", (slow ? "slow-" : "fast-") + std::to_string(i)}, {"url", base + (slow ? "/slow" : "/fast")},
                      {"timeout", 60}};
    lib.request_async(onAnswer, lib.seal(corvel::writeJson(req)).c_str());
  }
  size_t peak = threadCount();
  while (!answers.waitFor(kRequests / 2, 0s)) {
    peak = std::max(peak, threadCount());
    if (answers.waitFor(kRequests / 2, 1s)) break;
  }
  ASSERT_TRUE(answers.waitFor(kRequests / 2, 60s));
  peak = std::max(peak, threadCount());
  // A pool per trust setting and the background pool; no thread per request.
  EXPECT_LE(peak, before + corvel::vostrel::BackgroundPool::defaultThreadCount() + 8) << "threads before: " << before;

  // Only the slow half is still pending.
  EXPECT_EQ(lib.cancel_all(), kRequests / 2);
  ASSERT_TRUE(answers.waitFor(kRequests, 30s));
  std::this_thread::sleep_for(100ms);  // a second callback for anyone would show now

  std::lock_guard lock(answers.m);
  EXPECT_EQ(answers.total, size_t{kRequests});
  ASSERT_EQ(answers.byId.size(), size_t{kRequests});
  for (const auto& [id, got] : answers.byId) {
    ASSERT_EQ(got.size(), 1u) << id;
    const Json& a = got.front();
    if (id.rfind("fast-", 0) == 0) {
      EXPECT_EQ(a["statusCode"], 200) << id;
      EXPECT_EQ(a["body"], "fast") << id;
    } else {
      EXPECT_EQ(a["statusCode"], -1) << id;
      const std::string error = a["error"];
      EXPECT_TRUE(error == "请求已取消" || error.rfind("读取响应失败: ", 0) == 0) << id << ": " << error;
    }
  }
  EXPECT_FALSE(answers.threads.count(std::this_thread::get_id()));
  EXPECT_EQ(lib.cancel_all(), 0);
}

TEST(AsyncThreads, FailuresAnswerFromTheLibrarysThreadsToo) {
  CorvelLibrary& lib = CorvelLibrary::testing();
  Answers answers;
  gAnswers = &answers;
  // Unparsable, a bad proxy and an unsupported scheme.
  lib.request_async(onAnswer, lib.seal("{").c_str());
  lib.request_async(onAnswer, lib.seal(corvel::writeJson({{"id", "p"}, {"url", "http://x/"}, {"proxyUrl", "1.2.3.4:8"}})).c_str());
  lib.request_async(onAnswer, lib.seal(corvel::writeJson({{"id", "s"}, {"url", "ftp://x/"}})).c_str());
  ASSERT_TRUE(answers.waitFor(3, 10s));
  std::lock_guard lock(answers.m);
  EXPECT_EQ(answers.byId[""].at(0)["error"].get<std::string>().rfind("解析请求参数失败: ", 0), 0u);
  EXPECT_EQ(answers.byId["p"].at(0)["error"].get<std::string>().rfind("代理地址无效: ", 0), 0u);
  EXPECT_EQ(answers.byId["s"].at(0)["error"].get<std::string>().rfind("请求失败: ", 0), 0u);
  EXPECT_FALSE(answers.threads.count(std::this_thread::get_id()));
}

}  // namespace
}  // namespace qirvo::test
