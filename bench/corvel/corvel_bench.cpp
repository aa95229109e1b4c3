// HTTPS requests to a local nginx through vuvadar_request_sync, with the bridge
// codec on and off, against plain libcurl with a shared connection: 1,000
// sequential requests and 1,000 requests 16 at a time; and 1,000 requests
// through vuvadar_request_async all in flight at once against one libcurl multi
// handle with the same 1,000 transfers. Prints the ratios (goals: sequential at
// most 1.10x with the codec off and 1.20x with it on; 1,000 in flight at most
// 1.10x) and the most threads the process had while the 1,000 were in flight.
//
// A run of 1,000 sequential requests lasts some 50 ms, so one scheduling hiccup
// moves its ratio: the sequential kinds run as rounds of all three side by side,
// taking turns every few requests, and the ratio printed is the median of the
// rounds'.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/goal.h"
#include "bench/support/median.h"
#include "tests/support/thread_count.h"
#include "httplib/client/bridge_codec.h"
#include "httplib/include/corvel/corvel.h"
#include "tests/support/peer_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace {

using qirvo::test::PeerServer;
using qirvo::test::TestCa;

constexpr int kRequests = 1000;
constexpr int kParallel = 16;
constexpr const char* kSecret = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

struct Library {
  char* (*request)(const char*) = nullptr;
  void (*requestAsync)(void (*)(char*), const char*) = nullptr;
  void (*release)(char*) = nullptr;
  corvel::BridgeCodec app = corvel::BridgeCodec::off();
};

struct Setup {
  std::unique_ptr<PeerServer> nginx;
  std::string url;
  std::unique_ptr<qirvo::test::TempDir> copies;
  Library codecOn, codecOff;
  std::map<std::string, double> seconds;
  std::map<std::string, size_t> peakThreads;
};

Setup& setup() {
  static Setup* s = [] {
    auto* st = new Setup();
    auto cert = TestCa::instance().issue({"localhost"});
    st->nginx = PeerServer::nginx("server { listen 127.0.0.1:{PORT0} ssl http2; ssl_certificate " +
                                  cert.certPem.string() + "; ssl_certificate_key " + cert.keyPem.string() +
                                  "; keepalive_requests 100000; http2_max_concurrent_streams 1024;"
                                  " location /ok { return 200 'ok'; } }");
    st->url = "https://localhost:" + std::to_string(st->nginx->port()) + "/ok";
    setenv("CORVEL_TESTING_EXTRA_ROOTS", TestCa::instance().caPem().c_str(), 1);
    // Two copies of the library, one per codec state (each decides it when loaded).
    st->copies = std::make_unique<qirvo::test::TempDir>("bench");
    const auto load = [&](const char* name, const char* secret) {
      const auto path = *st->copies / name;
      std::filesystem::copy_file(CORVEL_TESTING_LIBRARY, path);
      setenv("CORVEL_TESTING_BRIDGE_SECRET", secret, 1);
      void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!h) throw std::runtime_error(dlerror());
      Library lib;
      lib.request = reinterpret_cast<char* (*)(const char*)>(dlsym(h, "vuvadar_request_sync"));
      lib.requestAsync = reinterpret_cast<void (*)(void (*)(char*), const char*)>(dlsym(h, "vuvadar_request_async"));
      lib.release = reinterpret_cast<void (*)(char*)>(dlsym(h, "vuvadar_free_string"));
      lib.app = corvel::BridgeCodec::fromSecret(secret, corvel::BridgeCodec::Side::application);
      return lib;
    };
    st->codecOn = load("libcorvel_on.so", kSecret);
    st->codecOff = load("libcorvel_off.so", "");
    // Loaded copies stay mapped; the files themselves are not needed any more
    // (the set-up lives until exit, so its directory would outlive the run).
    st->copies.reset();
    return st;
  }();
  return *s;
}

// CPU time of the calling thread: with the wall time it tells work from waiting.
int64_t threadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

void reportCpu(benchmark::State& state, int64_t ns) {
  state.counters["cpu_us_per_request"] = static_cast<double>(ns) / 1000.0 / kRequests;
}

bool corvelRequest(const Library& lib, const std::string& requestJson) {
  const std::string sealed = *lib.app.seal(requestJson);
  char* answer = lib.request(sealed.c_str());
  auto opened = lib.app.open(answer);
  lib.release(answer);
  return opened && opened->find("\"statusCode\":200") != std::string::npos;
}

void runCorvel(benchmark::State& state, bool codec, int parallel, const char* name) {
  Setup& s = setup();
  const Library& lib = codec ? s.codecOn : s.codecOff;
  const std::string req = "{\"url\":\"" + s.url + "\"}";
  corvelRequest(lib, req);  // warm the pool
  for (auto _ : state) {
    std::atomic<int> next{0}, failed{0};
    std::atomic<int64_t> cpuNs{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < parallel; ++t)
      workers.emplace_back([&] {
        const int64_t cpu = threadCpuNs();
        while (next++ < kRequests)
          if (!corvelRequest(lib, req)) ++failed;
        cpuNs += threadCpuNs() - cpu;
      });
    for (auto& w : workers) w.join();
    s.seconds[name] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    reportCpu(state, cpuNs);  // the callers' threads; the pool's own thread comes on top
    if (failed) state.SkipWithError("a request failed");
  }
}

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// The request lines the library sends for {"url": ...}: its user agent, gzip
// asked for (and decoded when it comes), no "Accept", so that both sides put the
// same request on the wire.
curl_slist* plainRequestHeaders() {
  curl_slist* list = curl_slist_append(nullptr, "User-Agent: Corvel/" CORVEL_BENCH_VERSION);
  list = curl_slist_append(list, "Accept-Encoding: gzip");
  return curl_slist_append(list, "Accept:");
}

CURL* plainHandle(const Setup& s, curl_slist* resolve) {
  static curl_slist* const headers = plainRequestHeaders();
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, s.url.c_str());
  curl_easy_setopt(h, CURLOPT_CAINFO, TestCa::instance().caPem().c_str());
  curl_easy_setopt(h, CURLOPT_RESOLVE, resolve);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_PIPEWAIT, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  return h;
}

curl_slist* plainResolve(const Setup& s) {
  return curl_slist_append(nullptr, ("localhost:" + std::to_string(s.nginx->port()) + ":127.0.0.1").c_str());
}

// The wall time and the caller's CPU time of one kind's sequential requests.
struct SequentialRun {
  double seconds = 0;
  int64_t cpuNs = 0;
  int failed = 0;
};

// Runs n requests of one kind back to back, adding their times to `run`.
template <class Request>
void sequentialBlock(SequentialRun& run, int n, Request request) {
  const int64_t cpu = threadCpuNs();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i)
    if (!request()) ++run.failed;
  run.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpuNs += threadCpuNs() - cpu;
}

using qirvo::bench::median;

// The medians of the sequential rounds, printed at the end.
struct SequentialMedians {
  double wallOff = 0, wallOn = 0, cpuOff = 0, cpuOn = 0;
  double usCurl = 0, usOff = 0, usOn = 0;
  int rounds = 0;
};
SequentialMedians gSequential;

void runSequentialRounds(benchmark::State& state) {
  constexpr int kRounds = 9;
  constexpr int kBlock = 10;  // divides kRequests
  Setup& s = setup();
  const std::string req = "{\"url\":\"" + s.url + "\"}";
  curl_slist* resolve = plainResolve(s);
  CURL* plain = plainHandle(s, resolve);  // one handle: one connection, reused
  // Warm every kind: connections made, handles and contexts kept.
  curl_easy_perform(plain);
  corvelRequest(s.codecOff, req);
  corvelRequest(s.codecOn, req);
  for (auto _ : state) {
    std::vector<double> wallOff, wallOn, cpuOff, cpuOn, usCurl, usOff, usOn;
    int failed = 0;
    for (int round = 0; round < kRounds; ++round) {
      // The kinds take turns in blocks of a few requests, so that a burst of
      // load from elsewhere falls on all three alike.
      SequentialRun runs[3];
      for (int block = 0; block < kRequests / kBlock; ++block) {
        for (int k = 0; k < 3; ++k) {
          const int kind = (block + k) % 3;
          if (kind == 0) sequentialBlock(runs[0], kBlock, [&] { return curl_easy_perform(plain) == CURLE_OK; });
          else sequentialBlock(runs[kind], kBlock, [&] { return corvelRequest(kind == 1 ? s.codecOff : s.codecOn, req); });
        }
      }
      for (const auto& run : runs) failed += run.failed;
      wallOff.push_back(runs[1].seconds / runs[0].seconds);
      wallOn.push_back(runs[2].seconds / runs[0].seconds);
      cpuOff.push_back(static_cast<double>(runs[1].cpuNs) / static_cast<double>(runs[0].cpuNs));
      cpuOn.push_back(static_cast<double>(runs[2].cpuNs) / static_cast<double>(runs[0].cpuNs));
      usCurl.push_back(runs[0].seconds * 1e6 / kRequests);
      usOff.push_back(runs[1].seconds * 1e6 / kRequests);
      usOn.push_back(runs[2].seconds * 1e6 / kRequests);
    }
    gSequential = {median(wallOff), median(wallOn), median(cpuOff), median(cpuOn),
                   median(usCurl),  median(usOff),  median(usOn),  kRounds};
    state.counters["us_per_request_curl"] = gSequential.usCurl;
    state.counters["us_per_request_off"] = gSequential.usOff;
    state.counters["us_per_request_on"] = gSequential.usOn;
    if (failed) state.SkipWithError("a request failed");
  }
  curl_easy_cleanup(plain);
  curl_slist_free_all(resolve);
}

using qirvo::test::threadCount;

// CPU time of the whole process: the library's threads do the asynchronous work.
int64_t processCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// The answers of the asynchronous requests of one run.
struct AsyncRun {
  std::mutex m;
  std::condition_variable cv;
  int answered = 0, failed = 0;
  const Library* lib = nullptr;
};
AsyncRun* gAsync = nullptr;

void onAsyncAnswer(char* text) {
  AsyncRun& run = *gAsync;
  auto opened = run.lib->app.open(text);
  const bool ok = opened && opened->find("\"statusCode\":200") != std::string::npos;
  run.lib->release(text);
  std::lock_guard lock(run.m);
  ++run.answered;
  if (!ok) ++run.failed;
  run.cv.notify_all();
}

void runCorvelAsync(benchmark::State& state, const char* name) {
  Setup& s = setup();
  const Library& lib = s.codecOff;
  const std::string sealed = *lib.app.seal("{\"url\":\"" + s.url + "\",\"timeout\":60}");
  corvelRequest(lib, "{\"url\":\"" + s.url + "\"}");  // warm the pool
  for (auto _ : state) {
    AsyncRun run;
    run.lib = &lib;
    gAsync = &run;
    size_t peak = threadCount();
    const auto start = std::chrono::steady_clock::now();
    const int64_t cpu = processCpuNs();
    for (int i = 0; i < kRequests; ++i) lib.requestAsync(onAsyncAnswer, sealed.c_str());
    peak = std::max(peak, threadCount());
    {
      std::unique_lock lock(run.m);
      while (!run.cv.wait_for(lock, std::chrono::milliseconds(1), [&] { return run.answered == kRequests; })) {
        lock.unlock();
        peak = std::max(peak, threadCount());
        lock.lock();
      }
    }
    s.seconds[name] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["cpu_us_per_request"] = static_cast<double>(processCpuNs() - cpu) / 1000.0 / kRequests;
    state.counters["peak_threads"] = static_cast<double>(peak);
    s.peakThreads[name] = peak;
    if (run.failed) state.SkipWithError("a request failed");
  }
}

void runPlainCurl(benchmark::State& state, int parallel, const char* name) {
  Setup& s = setup();
  curl_slist* resolve = plainResolve(s);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int64_t cpu = threadCpuNs();
    int failed = 0;
    size_t peak = threadCount();
    {
      // One multi handle with the transfers in flight sharing its connections.
      CURLM* multi = curl_multi_init();
      curl_multi_setopt(multi, CURLMOPT_MAX_CONCURRENT_STREAMS, 1000L);  // as the library sets it
      int started = 0, done = 0, running = 0;
      const auto add = [&] {
        curl_multi_add_handle(multi, plainHandle(s, resolve));
        ++started;
      };
      for (int i = 0; i < parallel; ++i) add();
      while (done < kRequests) {
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* m = curl_multi_info_read(multi, &queued)) {
          if (m->msg != CURLMSG_DONE) continue;
          if (m->data.result != CURLE_OK && !failed++) std::fprintf(stderr, "plain libcurl: %s\n", curl_easy_strerror(m->data.result));
          curl_multi_remove_handle(multi, m->easy_handle);
          curl_easy_cleanup(m->easy_handle);
          ++done;
          if (started < kRequests) add();
        }
        curl_multi_poll(multi, nullptr, 0, 100, nullptr);
      }
      curl_multi_cleanup(multi);
    }
    s.peakThreads[name] = std::max(peak, threadCount());
    s.seconds[name] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    reportCpu(state, threadCpuNs() - cpu);
    if (failed) state.SkipWithError("a request failed");
  }
  curl_slist_free_all(resolve);
}

BENCHMARK(runSequentialRounds)->Name("sequential_rounds")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(runPlainCurl, concurrent16, kParallel, "curl/par")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(runCorvel, concurrent16_codec_off, false, kParallel, "corvel/par/off")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(runCorvel, concurrent16_codec_on, true, kParallel, "corvel/par/on")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(runPlainCurl, in_flight1000, kRequests, "curl/1000")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(runCorvelAsync, in_flight1000_codec_off, "corvel/1000/off")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& t = setup().seconds;
  const auto ratio = [&](const char* a, const char* b) {
    if (t.count(a) && t.count(b) && t[b] > 0) std::printf("  %-16s / %-9s = %.2fx\n", a, b, t[a] / t[b]);
  };
  std::printf("Ratios against plain libcurl (goals: sequential codec off at most 1.10x, codec on 1.20x; 1,000 in flight 1.10x):\n");
  if (const SequentialMedians& m = gSequential; m.rounds > 0) {
    std::printf("  %-16s / %-9s = %.2fx (median of %d rounds; CPU %.2fx; %.1f against %.1f us per request)\n",
                "corvel/seq/off", "curl/seq", m.wallOff, m.rounds, m.cpuOff, m.usOff, m.usCurl);
    std::printf("  %-16s / %-9s = %.2fx (median of %d rounds; CPU %.2fx; %.1f against %.1f us per request)\n",
                "corvel/seq/on", "curl/seq", m.wallOn, m.rounds, m.cpuOn, m.usOn, m.usCurl);
    qirvo::bench::printGoal("sequential codec off / plain libcurl", m.wallOff, "at most 1.10x");
    qirvo::bench::printGoal("sequential codec on / plain libcurl", m.wallOn, "at most 1.20x");
  }
  ratio("corvel/par/off", "curl/par");
  ratio("corvel/par/on", "curl/par");
  ratio("corvel/1000/off", "curl/1000");
  if (t.count("corvel/1000/off") && t.count("curl/1000") && t["curl/1000"] > 0)
    qirvo::bench::printGoal("1,000 in flight / plain libcurl", t["corvel/1000/off"] / t["curl/1000"], "at most 1.10x");
  for (const auto& [name, n] : setup().peakThreads)
    if (name.find("1000") != std::string::npos) std::printf("  peak threads %-16s %zu\n", name.c_str(), n);
  return 0;
}
