// Backend API requests through ApiClient (HTTP client, native adapter, service
// workers, bridge codec, envelope reading) against the library's own blocking
// call with the same sealed requests: 1,000 GETs of an envelope from a local
// nginx over plain HTTP, one after another and 16 in flight. Prints the ratios
// (goal: at most 1.25x for both).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <QCoreApplication>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/services/api/api_client.h"
#include "app/services/http/vuvadar_client_adapter.h"
#include "app/state/records/open_json.h"
#include "bench/support/ratio_reporter.h"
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

void runApiClient(benchmark::State& state, int lanes) {
  Setup& s = setup();
  for (auto _ : state) {
    std::atomic<int> next{0};
    std::vector<QCoro::Task<int>> running;
    for (int i = 0; i < lanes; ++i) running.push_back(oneLane(*s.api, s.url, next));
    int failures = 0;
    for (auto& task : running) failures += QCoro::waitFor(std::move(task));
    if (failures) state.SkipWithError("a request failed");
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
}

void runDirect(benchmark::State& state, int threads) {
  Setup& s = setup();
  for (auto _ : state) {
    std::atomic<int> next{0}, failures{0};
    const auto lane = [&] {
      for (int i; (i = next.fetch_add(1)) < kRequests;) {
        char* answer = s.requestSync(s.sealed[static_cast<size_t>(i)].constData());
        if (!answer || !*answer) ++failures;
        s.freeString(answer);
      }
    };
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) workers.emplace_back(lane);
    for (auto& w : workers) w.join();
    if (failures) state.SkipWithError("a request failed");
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
}

void ApiClientSequential(benchmark::State& state) { runApiClient(state, 1); }
void DirectSequential(benchmark::State& state) { runDirect(state, 1); }
void ApiClient16InFlight(benchmark::State& state) { runApiClient(state, kInFlight); }
void Direct16InFlight(benchmark::State& state) { runDirect(state, kInFlight); }

BENCHMARK(DirectSequential)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(ApiClientSequential)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(Direct16InFlight)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(ApiClient16InFlight)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  int qtArgc = 1;
  QCoreApplication app(qtArgc, argv);
  return qirvo::bench::runBenchmarksWithRatios(
      argc, argv,
      {{"ApiClientSequential", "DirectSequential", "at most 1.25x"},
       {"ApiClient16InFlight", "Direct16InFlight", "at most 1.25x"}});
}
