// The added latency of HTTPDNS: plain-HTTP requests to a local nginx through
// vuvadar_request_sync with the address given directly, by a name the resolver
// tree answers from its cache (warm), and by a new name each time (cold: one
// signed EMAS request to the stand-in first). Then the time to apply resolver
// sets of 5, 50 and 200 nodes. Prints the ratios against the direct request.
//
// The warm ratio of the goal comes from rounds in which the two kinds take
// turns every few requests under the same configuration (the direct one names
// the address, which needs no lookup), so that load from elsewhere falls on both
// alike; the ratio printed is the median of the rounds'. The kinds timed one
// after the other, with HTTPDNS off for the direct one, are printed beside it.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/goal.h"
#include "bench/support/median.h"
#include "httplib/common/json.h"
#include "tests/support/peer_server.h"
#include "tools/standins/emas/emas_standin.h"

namespace {

using qirvo::test::PeerServer;
namespace emas = qirvo::standins::emas;

struct Setup {
  std::unique_ptr<PeerServer> nginx;
  std::unique_ptr<emas::EmasStandin> service;
  char* (*request)(const char*) = nullptr;
  char* (*setConfig)(const char*) = nullptr;
  void (*release)(char*) = nullptr;
  std::map<std::string, double> perOp;  // seconds per operation
  double warmRounds = 0;                 // median of the interleaved rounds' ratios
  int rounds = 0;
};

Setup& setup() {
  static Setup* s = [] {
    auto* st = new Setup();
    st->nginx = PeerServer::nginx(
        "server { listen 127.0.0.1:{PORT0}; keepalive_requests 100000; location /ok { return 200 'ok'; } }");
    emas::EmasStandinOptions o;
    o.address = "127.0.0.3";
    o.signKey = "sign-secret";
    st->service = std::make_unique<emas::EmasStandin>(o);
    // Both families answer, so the warm path is the cache alone (failures are not cached).
    st->service->setDefaultRecord(emas::EmasRecord{{"127.0.0.1"}, {"::1"}, 600, 600});
    setenv("CORVEL_TESTING_BRIDGE_SECRET", "", 1);  // no codec: the resolution is what is measured
    setenv("CORVEL_TESTING_HTTPDNS_RETIRE_MS", "0", 1);
    void* h = dlopen(CORVEL_TESTING_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!h) throw std::runtime_error(dlerror());
    st->request = reinterpret_cast<char* (*)(const char*)>(dlsym(h, "vuvadar_request_sync"));
    st->setConfig = reinterpret_cast<char* (*)(const char*)>(dlsym(h, "vuvadar_set_httpdns_config"));
    st->release = reinterpret_cast<void (*)(char*)>(dlsym(h, "vuvadar_free_string"));
    return st;
  }();
  return *s;
}

std::string call(char* (*fn)(const char*), const std::string& arg) {
  char* out = fn(arg.c_str());
  std::string text = out ? out : "";
  setup().release(out);
  return text;
}

const std::string& treeConfig() {
  static const std::string c = [] {
    const std::string uri = "ali-emas-httpdns://139450#sign-key=sign-secret&protocol=http&force-service-ip=" +
                            setup().service->hostPort();
    return R"({"enabled":true,"version":1,"root":"cache","nodes":[)"
           R"({"id":"cache","kind":"cache","cache":{"size":100000},"child":"emas"},)"
           R"({"id":"emas","kind":"transport","uri":")" + uri + R"("}]})";
  }();
  return c;
}

bool ok(const std::string& response) {
  auto j = corvel::parseJson(response);
  return j && j->is_object() && j->contains("statusCode") && (*j)["statusCode"] == 200;
}

void request(benchmark::State& state, const std::string& key, const std::function<std::string(int64_t)>& host) {
  Setup& s = setup();
  if (key == "direct") call(s.setConfig, R"({"enabled":false})");
  else if (call(s.setConfig, treeConfig()) != R"({"ok":true})") state.SkipWithError("config refused");
  const std::string port = std::to_string(s.nginx->port());
  if (!ok(call(s.request, R"({"url":"http://)" + host(-1) + ":" + port + R"(/ok"})"))) state.SkipWithError("warm-up failed");
  int64_t i = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!ok(call(s.request, R"({"url":"http://)" + host(i++) + ":" + port + R"(/ok"})"))) {
      state.SkipWithError("a request failed");
      break;
    }
  }
  if (i) s.perOp[key] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / double(i);
}

void BM_Direct(benchmark::State& state) {
  request(state, "direct", [](int64_t) { return std::string("127.0.0.1"); });
}
void BM_DialerWarm(benchmark::State& state) {
  request(state, "warm", [](int64_t) { return std::string("warm.corvel.test"); });
}
void BM_DialerCold(benchmark::State& state) {
  static std::atomic<int64_t> run{0};
  const int64_t r = run++;
  request(state, "cold", [r](int64_t i) { return "n" + std::to_string(r) + "-" + std::to_string(i + 1) + ".corvel.test"; });
}

using qirvo::bench::median;

// Warm and direct requests under the tree configuration, in blocks of ten that
// take turns.
void BM_WarmRounds(benchmark::State& state) {
  constexpr int kRounds = 9, kRequests = 1000, kBlock = 10;
  Setup& s = setup();
  if (call(s.setConfig, treeConfig()) != R"({"ok":true})") state.SkipWithError("config refused");
  const std::string port = std::to_string(s.nginx->port());
  const std::string direct = R"({"url":"http://127.0.0.1:)" + port + R"(/ok"})";
  const std::string warm = R"({"url":"http://warm.corvel.test:)" + port + R"(/ok"})";
  if (!ok(call(s.request, direct)) || !ok(call(s.request, warm))) state.SkipWithError("warm-up failed");
  for (auto _ : state) {
    std::vector<double> ratios;
    for (int round = 0; round < kRounds; ++round) {
      double seconds[2] = {0, 0};
      for (int block = 0; block < kRequests / kBlock; ++block) {
        for (int k = 0; k < 2; ++k) {
          const int kind = (block + k) % 2;
          const auto start = std::chrono::steady_clock::now();
          for (int i = 0; i < kBlock; ++i) {
            if (!ok(call(s.request, kind ? warm : direct))) {
              state.SkipWithError("a request failed");
              return;
            }
          }
          seconds[kind] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
      }
      ratios.push_back(seconds[1] / seconds[0]);
    }
    s.warmRounds = median(ratios);
    s.rounds = kRounds;
  }
}

std::string nodesConfig(int n) {
  std::string nodes, children;
  for (int i = 1; i < n; ++i) {
    nodes += R"(,{"id":"t)" + std::to_string(i) + R"(","kind":"transport","uri":"udp://127.0.0.1:53#timeout=1s"})";
    children += (i > 1 ? "," : "") + std::string("\"t") + std::to_string(i) + "\"";
  }
  return R"({"enabled":true,"version":1,"root":"r","nodes":[{"id":"r","kind":"strategy","strategy":{"type":"race"},"children":[)" +
         children + "]}" + nodes + "]}";
}

void BM_ApplyConfig(benchmark::State& state) {
  Setup& s = setup();
  const std::string config = nodesConfig(static_cast<int>(state.range(0)));
  int64_t i = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (call(s.setConfig, config) != R"({"ok":true})") {
      state.SkipWithError("config refused");
      break;
    }
    ++i;
  }
  if (i) s.perOp["apply/" + std::to_string(state.range(0))] =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / double(i);
  call(s.setConfig, R"({"enabled":false})");
}

BENCHMARK(BM_Direct)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DialerWarm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WarmRounds)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DialerCold)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplyConfig)->Arg(5)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& t = setup().perOp;
  std::printf("Against the address given directly (goal: warm at most 1.10x):\n");
  if (setup().rounds) {
    std::printf("  warm  %.2fx (median of %d rounds, the two taking turns)\n", setup().warmRounds, setup().rounds);
    qirvo::bench::printGoal("warm HTTPDNS / direct (rounds)", setup().warmRounds, "at most 1.10x");
  }
  std::printf("Timed one after the other, HTTPDNS off for the direct requests:\n");
  for (const char* k : {"warm", "cold"})
    if (t.count(k) && t.count("direct"))
      std::printf("  %-5s %.2fx (+%.0f us per request)\n", k, t[k] / t["direct"], (t[k] - t["direct"]) * 1e6);
  if (t.count("cold") && t.count("direct"))
    qirvo::bench::printGoal("cold HTTPDNS / direct", t["cold"] / t["direct"], "at most 3x");
  std::printf("Applying a configuration (goal: 200 nodes under 5 ms):\n");
  for (const char* k : {"apply/5", "apply/50", "apply/200"})
    if (t.count(k)) std::printf("  %-9s %.0f us\n", k, t[k] * 1e6);
  if (t.count("apply/200")) qirvo::bench::printGoal("apply a 200-node set", t["apply/200"] * 1e3, "under 5 ms");
  return 0;
}
