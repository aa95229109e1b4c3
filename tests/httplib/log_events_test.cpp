// Log events: the ring, the listener's self-test, deliveries while the listener is
// cleared, and the HTTPDNS answers that record events.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "httplib/client/log_events.h"
#include "tests/httplib/support/corvel_library.h"

namespace qirvo::test {
namespace {

using corvel::Json;
using namespace std::chrono_literals;

TEST(LogRing, KeepsTheLastSixtyFourOldestFirst) {
  corvel::LogEvents events;
  EXPECT_TRUE(events.recentEvents().empty());
  std::vector<std::string> delivered;
  for (int i = 0; i < 70; ++i) events.recordEvent("debug", "VOSTREL", "e" + std::to_string(i));
  auto recent = events.recentEvents();
  ASSERT_EQ(recent.size(), 64u);
  EXPECT_EQ(recent.front().msg, "e6");
  EXPECT_EQ(recent.back().msg, "e69");
  events.setLogListener([&](const std::string& json) { delivered.push_back(json); });
  ASSERT_EQ(delivered.size(), 2u);
  events.setLogListener({});
  events.recordEvent("info", "VUVADAR", "after");
  EXPECT_EQ(delivered.size(), 2u);
  EXPECT_EQ(events.recentEvents().back().msg, "after");
  EXPECT_EQ(corvel::formatBridgeLog("plain", {}), "plain");
  EXPECT_EQ(corvel::formatBridgeLog("connection failed, trying next IP", {{"ip", "192.0.2.1"}, {"error", "refused"}}),
            "connection failed, trying next IP, ip=192.0.2.1, error=refused");
}

// "2026-02-11T18:26:30.5+08:00": date, time, up to nine fraction digits without
// trailing zeros, then "Z" or a numeric offset.
bool isRfc3339Nano(const std::string& t) {
  const auto digits = [&](size_t from, size_t n) {
    if (from + n > t.size()) return false;
    for (size_t i = from; i < from + n; ++i)
      if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
    return true;
  };
  if (!(digits(0, 4) && t[4] == '-' && digits(5, 2) && t[7] == '-' && digits(8, 2) && t[10] == 'T' &&
        digits(11, 2) && t[13] == ':' && digits(14, 2) && t[16] == ':' && digits(17, 2)))
    return false;
  size_t i = 19;
  if (i < t.size() && t[i] == '.') {
    size_t n = 0;
    while (digits(i + 1 + n, 1)) ++n;
    if (n == 0 || n > 9 || t[i + n] == '0') return false;
    i += 1 + n;
  }
  const std::string zone = t.substr(i);
  if (zone == "Z") return true;
  return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(i + 1, 2) && zone[3] == ':' && digits(i + 4, 2);
}

std::vector<std::string> gEvents;
std::mutex gEventsMutex;
void collect(char* text) {
  {
    std::lock_guard lock(gEventsMutex);
    gEvents.emplace_back(text);
  }
  CorvelLibrary::testing().free_string(text);
}

TEST(LogListener, ANewListenerGetsTheSelfTestEventsAtOnce) {
  CorvelLibrary& lib = CorvelLibrary::testing();
  lib.set_log_listener(collect);
  ASSERT_EQ(gEvents.size(), 2u);
  const Json first = *corvel::parseJson(gEvents[0]);
  std::vector<std::string> keys;
  for (auto& [k, v] : first.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "source", "msg"}));
  EXPECT_TRUE(isRfc3339Nano(first["time"].get<std::string>())) << first["time"];
  EXPECT_EQ(first["level"], "info");
  EXPECT_EQ(first["source"], "VUVADAR");
  EXPECT_EQ(first["msg"], "bridge self-test: native log listener attached");
  const Json second = *corvel::parseJson(gEvents[1]);
  EXPECT_EQ(second["source"], "VOSTREL");
  EXPECT_EQ(second["msg"], "bridge self-test: vostrel source routing is available (synthetic)");

  lib.set_log_listener(collect);
  EXPECT_EQ(gEvents.size(), 4u);
  lib.set_log_listener(nullptr);
  lib.record_event("info", "VUVADAR", "unheard");
  EXPECT_EQ(gEvents.size(), 4u);

  const Json status = *corvel::parseJson(lib.httpdnsStatus());
  EXPECT_EQ(status["enabled"], false);
  EXPECT_FALSE(status.contains("nodeCount"));
  EXPECT_EQ(status["recentEvents"].back()["msg"], "unheard");
}

std::atomic<bool> gCleared{false};
std::atomic<int> gLate{0};
std::atomic<int> gDelivered{0};
void guarded(char* text) {
  gDelivered++;
  std::this_thread::sleep_for(50us);  // widen the window a late delivery would use
  if (gCleared.load()) gLate++;
  CorvelLibrary::testing().free_string(text);
}

TEST(LogListener, NoDeliveryReachesACallbackAfterItWasCleared) {
  CorvelLibrary& lib = CorvelLibrary::testing();
  for (int round = 0; round < 5; ++round) {
    gCleared = false;
    lib.set_log_listener(guarded);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&] {
        while (!stop) lib.record_event("debug", "VOSTREL", "load");
      });
    while (gDelivered < 200 * (round + 1)) std::this_thread::yield();
    lib.set_log_listener(nullptr);
    gCleared = true;  // the application closes its callback now
    std::this_thread::sleep_for(5ms);
    stop = true;
    for (auto& t : threads) t.join();
  }
  EXPECT_EQ(gLate.load(), 0);
}

TEST(HttpdnsSwitch, AnswersForOffAndRefusedConfigurations) {
  CorvelLibrary& lib = CorvelLibrary::testing();
  EXPECT_EQ(lib.setHttpdnsConfig(""), R"({"ok":true})");
  EXPECT_EQ(lib.setHttpdnsConfig(R"({"enabled":false,"version":1,"root":"r","nodes":[]})"), R"({"ok":true})");
  EXPECT_EQ(lib.setHttpdnsConfig("not json"),
            R"({"ok":false,"error":"config parse failed: json: invalid literal at offset 1"})");
  EXPECT_EQ(lib.setHttpdnsConfig(R"({"enabled":"yes"})"),
            R"({"ok":false,"error":"config parse failed: json: member \"enabled\" must be a boolean"})");
  EXPECT_EQ(lib.setHttpdnsConfig(R"({"enabled":true,"root":"r","nodes":[]})"),
            R"({"ok":false,"error":"unsupported resolver config version 0"})");
  const Json status = *corvel::parseJson(lib.httpdnsStatus());
  const auto& events = status["recentEvents"];
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[events.size() - 1]["msg"], "resolver build failed: unsupported resolver config version 0");
  EXPECT_EQ(events[events.size() - 1]["level"], "error");
  EXPECT_EQ(events[events.size() - 2]["msg"], "config parse failed: json: member \"enabled\" must be a boolean");
  EXPECT_EQ(events[events.size() - 3]["msg"], "config parse failed: json: invalid literal at offset 1");
}

}  // namespace
}  // namespace qirvo::test
