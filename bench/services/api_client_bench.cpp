// Backend API requests through ApiClient (HTTP client, native adapter, service
// workers, bridge codec, envelope reading) against the library's own blocking
// call with the same sealed requests: 1,000 GETs of an envelope from a local
// nginx over plain HTTP, one after another and 16 in flight. Prints the ratios
// (goal: at most 1.25x for both).
//
// A run of 1,000 requests lasts well under 100 ms, so one scheduling hiccup
// moves its ratio: each kind runs as rounds of both sides, one after the other
// in an alternating order, and the ratio printed is the median of the rounds'.
//
// For reference each round also runs the same sealed texts through the hop the
// client's design requires and nothing else: each blocking call on a thread
// pool, awaited by a coroutine on the main thread's event loop. ApiClient
// cannot be faster than that; the lines after the goals show how far the hop
// alone is from the direct call, how far ApiClient is from the hop, and the
// main thread's CPU time per ApiClient request.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <QCoreApplication>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <ctime>
#include <thread>
#include <vector>

#include "bench/support/goal.h"
#include "bench/support/median.h"
#include "app/services/api/api_client.h"
#include "app/services/http/vuvadar_client_adapter.h"
#include "app/services/vuvadar/pool_call.h"
#include "app/state/records/open_json.h"
#include "tests/support/peer_server.h"

namespace {

using qirvo::records::OpenJson;
using qirvo::services::ApiClient;
using qirvo::services::ApiResponse;
using qirvo::services::Json;
using qirvo::services::VuvaDarService;

constexpr int kRequests = 1000;
constexpr int kInFlight = 16;
constexpr const char* kSecret = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr const char* kEnvelope = R"({"success":true,"code":"OK","msg":"","data":{"name":"bench","plan":"pro"}})";

struct Setup {
  std::unique_ptr<qirvo::test::PeerServer> nginx;
  QString url;
  std::shared_ptr<VuvaDarService> service;
  std::unique_ptr<ApiClient> api;
  char* (*requestSync)(const char*) = nullptr;
  void (*freeString)(char*) = nullptr;
  std::vector<QByteArray> sealed;  // what ApiClient hands the library, sealed once
};

Setup& setup() {
  static Setup* s = [] {
    auto* st = new Setup();
    st->nginx = qirvo::test::PeerServer::nginx(
        "server { listen 127.0.0.1:{PORT0}; keepalive_requests 100000; access_log off;"
        " location /envelope { default_type application/json; return 200 '" + std::string(kEnvelope) + "'; } }");
    st->url = "http://127.0.0.1:" + QString::number(st->nginx->port()) + "/envelope";
    qirvo::services::setBridgeSecretForTesting(kSecret);
    qputenv(qirvo::services::kVuvaDarPathVariable, CORVEL_TESTING_LIBRARY);
    const auto quiet = [](auto, auto&, auto&) {};
    st->service = std::static_pointer_cast<VuvaDarService>(QCoro::waitFor(VuvaDarService::initialize(quiet)));
    st->api = std::make_unique<ApiClient>(st->service, "QirvoVPN/0.17.5", quiet);
    void* lib = dlopen(CORVEL_TESTING_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!lib) throw std::runtime_error(dlerror());
    st->requestSync = reinterpret_cast<char* (*)(const char*)>(dlsym(lib, "vuvadar_request_sync"));
    st->freeString = reinterpret_cast<void (*)(char*)>(dlsym(lib, "vuvadar_free_string"));
    // The request as ApiClient builds it: its headers and the library limit of 30 s.
    qirvo::services::HttpRequestOptions options;
    options.uri = QUrl(st->url);
    options.headers = {{"Content-Type", "application/json"}, {"User-Agent", "QirvoVPN/0.17.5"}};
    options.connectTimeout = ApiClient::kTimeout;
    for (int i = 0; i < kRequests; ++i) {
      const auto request = qirvo::services::VuvaDarClientAdapter::toLibraryRequest(
          options, std::nullopt, qirvo::services::nextVuvaDarRequestId());
      st->sealed.push_back(st->service->encryptPayload(request.toJson()).toUtf8());
    }
    return st;
  }();
  return *s;
}

QCoro::Task<int> oneLane(ApiClient& api, QString url, std::atomic<int>& next) {
  int failures = 0;
  while (next.fetch_add(1) < kRequests) {
    const ApiResponse<OpenJson> r =
        co_await api.request<OpenJson>("GET", url, std::nullopt, [](const Json& d) { return OpenJson(d); });
    if (!r.success || !r.data) ++failures;
  }
  co_return failures;
}

using Clock = std::chrono::steady_clock;

// One run of kRequests through ApiClient; its wall time in seconds.
double apiClientRun(int lanes, int& failures) {
  Setup& s = setup();
  const auto start = Clock::now();
  std::atomic<int> next{0};
  std::vector<QCoro::Task<int>> running;
  for (int i = 0; i < lanes; ++i) running.push_back(oneLane(*s.api, s.url, next));
  for (auto& task : running) failures += QCoro::waitFor(std::move(task));
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

QThreadPool& hopPool() {
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool();
    p->setMaxThreadCount(VuvaDarService::kDefaultWorkerCount);
    return p;
  }();
  return *pool;
}

QCoro::Task<int> hopLane(std::atomic<int>& next) {
  Setup& s = setup();
  int failures = 0;
  for (int i; (i = next.fetch_add(1)) < kRequests;) {
    const char* sealed = s.sealed[static_cast<size_t>(i)].constData();
    qirvo::services::PoolCall<bool> call(hopPool(), [&s, sealed] {
      char* answer = s.requestSync(sealed);
      const bool failed = !answer || !*answer;
      s.freeString(answer);
      return failed;
    });
    if (co_await std::move(call)) ++failures;
  }
  co_return failures;
}

// The same sealed requests through the required hop alone: a pool thread per
// blocking call, the answer back on this thread's event loop.
double hopRun(int lanes, int& failures) {
  const auto start = Clock::now();
  std::atomic<int> next{0};
  std::vector<QCoro::Task<int>> running;
  for (int i = 0; i < lanes; ++i) running.push_back(hopLane(next));
  for (auto& task : running) failures += QCoro::waitFor(std::move(task));
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The same requests, sealed once, straight into the library's blocking call.
double directRun(int threads, int& failures) {
  Setup& s = setup();
  const auto start = Clock::now();
  std::atomic<int> next{0}, failed{0};
  const auto lane = [&] {
    for (int i; (i = next.fetch_add(1)) < kRequests;) {
      char* answer = s.requestSync(s.sealed[static_cast<size_t>(i)].constData());
      if (!answer || !*answer) ++failed;
      s.freeString(answer);
    }
  };
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) workers.emplace_back(lane);
  for (auto& w : workers) w.join();
  failures += failed;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

using qirvo::bench::median;

struct Medians {
  double ratio = 0, usApi = 0, usDirect = 0, usHop = 0, hopRatio = 0, apiOverHop = 0, usApiMainCpu = 0,
         usHopMainCpu = 0;
  int rounds = 0;
};
std::map<int, Medians> gMedians;  // by lanes

void runRounds(benchmark::State& state, int lanes) {
  constexpr int kRounds = 9;
  int failures = 0;
  apiClientRun(lanes, failures);  // warm every side: connections, workers, codec contexts
  hopRun(lanes, failures);
  directRun(lanes, failures);
  for (auto _ : state) {
    std::vector<double> ratios, hopRatios, apiOverHop, api, direct, hop, apiCpu, hopCpu;
    for (int round = 0; round < kRounds; ++round) {
      double a = 0, d = 0, h = 0, cpu = 0, cpuHop = 0;
      const auto timed = [&lanes, &failures](double (*run)(int, int&), double& wall, double& cpu) {
        const double c0 = threadCpuSeconds();
        wall = run(lanes, failures);
        cpu = threadCpuSeconds() - c0;
      };
      if (round % 2) {
        timed(apiClientRun, a, cpu);
        timed(hopRun, h, cpuHop);
        d = directRun(lanes, failures);
      } else {
        d = directRun(lanes, failures);
        timed(hopRun, h, cpuHop);
        timed(apiClientRun, a, cpu);
      }
      ratios.push_back(a / d);
      hopRatios.push_back(h / d);
      apiOverHop.push_back(a / h);
      api.push_back(a * 1e6 / kRequests);
      direct.push_back(d * 1e6 / kRequests);
      hop.push_back(h * 1e6 / kRequests);
      apiCpu.push_back(cpu * 1e6 / kRequests);
      hopCpu.push_back(cpuHop * 1e6 / kRequests);
    }
    Medians& m = gMedians[lanes];
    m = {median(ratios), median(api),        median(direct), median(hop),
         median(hopRatios), median(apiOverHop), median(apiCpu), median(hopCpu), kRounds};
    state.counters["us_per_request_api"] = m.usApi;
    state.counters["us_per_request_direct"] = m.usDirect;
    state.counters["us_per_request_hop"] = m.usHop;
    state.counters["ratio"] = m.ratio;
  }
  if (failures) state.SkipWithError("a request failed");
}

void SequentialRounds(benchmark::State& state) { runRounds(state, 1); }
void InFlight16Rounds(benchmark::State& state) { runRounds(state, kInFlight); }

BENCHMARK(SequentialRounds)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(InFlight16Rounds)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  int qtArgc = 1;
  QCoreApplication app(qtArgc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [lanes, m] : gMedians)
    std::printf("ratio ApiClient / direct, %s: %.2fx (goal: at most 1.25x; median of %d rounds; %.1f against %.1f us per request)\n",
                lanes == 1 ? "sequential" : "16 in flight", m.ratio, m.rounds, m.usApi, m.usDirect);
  for (const auto& [lanes, m] : gMedians)
    qirvo::bench::printGoal(std::string("ApiClient / direct, ") + (lanes == 1 ? "sequential" : "16 in flight"), m.ratio,
                            "at most 1.25x");
  for (const auto& [lanes, m] : gMedians)
    std::printf("  %s, for reference: pool hop alone / direct %.2fx (%.1f us per request), ApiClient / pool hop alone "
                "%.2fx; main-thread CPU per request %.1f us through ApiClient, %.1f us for the hop alone\n",
                lanes == 1 ? "sequential" : "16 in flight", m.hopRatio, m.usHop, m.apiOverHop, m.usApiMainCpu,
                m.usHopMainCpu);
  return 0;
}
