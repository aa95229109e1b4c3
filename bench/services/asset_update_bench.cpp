// Managed assets against the plain work underneath: serving a 32 MiB cached
// asset through ManagedAssetBundle.load (which checks the cache file's digest)
// against reading the file, and an update run of three 16 MiB files from the
// stand-in backend against three direct vuvadar_download_to_file calls of the
// same files, apart and in pairs. Prints the ratios (goal for the run: at most
// 1.1x).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/support/median.h"
#include "app/services/assets/managed_asset_bundle.h"
#include "app/services/assets/run_asset_update.h"
#include "app/services/vuvadar/vuvadar_records.h"
#include "app/services/vuvadar/vuvadar_service.h"
#include "app/shell/sensitive/unsafe_box.h"
#include "bench/support/ratio_reporter.h"
#include "tests/support/temp_dir.h"
#include "tools/standins/http/backend_standin.h"
#include "tools/standins/sealing/seal_for_app.h"

namespace {

namespace fs = std::filesystem;
using namespace qirvo;
using Json = nlohmann::ordered_json;

constexpr const char* kSecret = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr std::size_t kMiB = 1 << 20;

void writeFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string digest(const std::string& bytes) { return services::sha256OfBytes(QByteArray::fromStdString(bytes)); }

Json entry(const std::string& path, const std::string& bytes) {
  return {{"path", path}, {"sha256", digest(bytes)}, {"size", bytes.size()}};
}

standins::ScenarioRoute route(const std::string& name, const std::string& path, const std::string& body) {
  standins::ScenarioRoute r;
  r.name = name;
  r.match.method = "GET";
  r.match.path = path;
  r.replies = {standins::ScriptedReply::text(200, body)};
  return r;
}

struct Setup {
  std::shared_ptr<services::VuvaDarService> service;
  standins::StandInKeyPair keys = standins::makeStandInKeyPair();
  std::shared_ptr<const shell::UnsafeBox> box;
  test::TempDir builtInDir{"bench-builtin"};
  test::TempDir cache{"bench-cache"};
  test::TempDir direct{"bench-direct"};
  std::shared_ptr<network::DirectoryAssetBundle> builtIn;
  std::unique_ptr<standins::BackendStandIn> backend;
  std::vector<std::string> files;  // the three remote files
  char* (*downloadToFile)(const char*) = nullptr;
  void (*freeString)(char*) = nullptr;

  services::AssetUpdateEnvironment environment(const fs::path& cacheDir) const {
    services::AssetUpdateEnvironment env;
    env.service = service;
    env.builtIn = builtIn;
    env.cacheDir = [cacheDir] { return cacheDir; };
    env.limits.allowLoopbackHttp = true;
    env.decryptor = box;
    env.log = [](services::AssetLogLevel, const QString&, const QString&) {};
    return env;
  }
  QString manifestUrl() const { return QString::fromStdString(backend->url("/a/manifest.json.enc")); }
};

Setup& setup() {
  static Setup* s = [] {
    auto* st = new Setup();
    services::setBridgeSecretForTesting(kSecret);
    qputenv(services::kVuvaDarPathVariable, CORVEL_TESTING_LIBRARY);
    const auto quiet = [](auto, auto&, auto&) {};
    st->service = std::static_pointer_cast<services::VuvaDarService>(
        QCoro::waitFor(services::VuvaDarService::initialize(quiet)));
    st->box = shell::UnsafeBox::fromJwk(QString::fromStdString(st->keys.privateJwk),
                                        QString::fromStdString(st->keys.publicJwk));
    writeFile(st->builtInDir / "geo/old.dat", "old");
    writeFile(st->builtInDir / services::kBuiltInManifestAsset,
              standins::sealForApp(st->keys.publicJwk, Json{{"schemaVersion", 1},
                                                            {"generatedAt", "2025-01-01T00:00:00Z"},
                                                            {"files", {entry("geo/old.dat", "old")}}}
                                                           .dump()));
    st->builtIn = std::make_shared<network::DirectoryAssetBundle>(QString::fromStdString(st->builtInDir.str()));

    st->backend = std::make_unique<standins::BackendStandIn>();
    Json list = Json::array();
    for (int i = 0; i < 3; ++i) {
      std::string body(16 * kMiB, char('a' + i));
      body[i] = 'x';
      const std::string path = "geo/f" + std::to_string(i) + ".dat";
      list.push_back(entry(path, body));
      st->backend->addRoute(route("f" + std::to_string(i), "/a/" + path, body));
      st->files.push_back(st->backend->url("/a/" + path));
    }
    const std::string sealed = standins::sealForApp(
        st->keys.publicJwk, Json{{"schemaVersion", 1}, {"generatedAt", "2025-02-01T00:00:00Z"}, {"files", list}}.dump());
    st->backend->addRoute(route("digest", "/a/manifest.json.enc.sha256", digest(sealed)));
    st->backend->addRoute(route("manifest", "/a/manifest.json.enc", sealed));

    void* lib = dlopen(CORVEL_TESTING_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!lib) throw std::runtime_error(dlerror());
    st->downloadToFile = reinterpret_cast<char* (*)(const char*)>(dlsym(lib, "vuvadar_download_to_file"));
    st->freeString = reinterpret_cast<void (*)(char*)>(dlsym(lib, "vuvadar_free_string"));
    if (!st->downloadToFile || !st->freeString) throw std::runtime_error("library entry points missing");
    return st;
  }();
  return *s;
}

services::AssetUpdateClientFactory clientFactory(const Setup& s) {
  const services::AssetUpdateEnvironment env = s.environment(s.cache.path());
  return [env](const QString& url) { return std::make_shared<services::AssetUpdateClient>(url, env); };
}

void emptyDirectory(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
}

bool updateRun(const Setup& s, const services::AssetUpdateClientFactory& factory) {
  return QCoro::waitFor(services::runAssetUpdate(factory, true, s.manifestUrl(), {})) ==
         services::AssetUpdateCheckResult::updated;
}

void directDownloads(const Setup& s) {
  for (std::size_t i = 0; i < s.files.size(); ++i) {
    services::FileDownloadRequest request;
    request.url = QString::fromStdString(s.files[i]);
    request.outPath = QString::fromStdString((s.direct / ("f" + std::to_string(i))).string());
    request.timeoutSeconds = 300;
    const QByteArray sealed = s.service->encryptPayload(request.toJson()).toUtf8();
    char* answer = s.downloadToFile(sealed.constData());
    benchmark::DoNotOptimize(answer);
    s.freeString(answer);
  }
}

void BM_UpdateRunThreeFiles(benchmark::State& state) {
  Setup& s = setup();
  const auto factory = clientFactory(s);
  for (auto _ : state) {
    state.PauseTiming();
    emptyDirectory(s.cache.path());
    state.ResumeTiming();
    if (!updateRun(s, factory)) state.SkipWithError("the run did not update");
  }
  state.SetBytesProcessed(state.iterations() * 48 * kMiB);
}

void BM_DirectDownloadThreeFiles(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    state.PauseTiming();
    emptyDirectory(s.direct.path());
    state.ResumeTiming();
    directDownloads(s);
  }
  state.SetBytesProcessed(state.iterations() * 48 * kMiB);
}

using qirvo::bench::median;

// The same two sides in pairs: each iteration times one run and one set of
// direct calls back to back (which goes first alternates), so a change of the
// machine's load between iterations weighs on both sides of a pair. Its time is
// the run's; "median_ratio" is the median run time over the median direct time,
// "pair_ratio" the median of the pairs' own ratios.
void BM_UpdateRunOverDirectInPairs(benchmark::State& state) {
  Setup& s = setup();
  const auto factory = clientFactory(s);
  std::vector<double> runs, directs, ratios;
  bool runFirst = true;
  const auto timed = [](auto&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  for (auto _ : state) {
    emptyDirectory(s.cache.path());
    emptyDirectory(s.direct.path());
    double run = 0, direct = 0;
    bool updated = true;
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == runFirst) run = timed([&] { updated = updateRun(s, factory); });
      else direct = timed([&] { directDownloads(s); });
    }
    if (!updated) state.SkipWithError("the run did not update");
    runFirst = !runFirst;
    state.SetIterationTime(run);
    runs.push_back(run);
    directs.push_back(direct);
    ratios.push_back(run / direct);
  }
  if (ratios.empty()) return;
  state.counters["median_ratio"] = median(runs) / median(directs);
  state.counters["pair_ratio"] = median(ratios);
}

// A prepared client whose cached update lists one 32 MiB asset.
struct CachedAsset {
  test::TempDir dir{"bench-cached"};
  std::shared_ptr<services::AssetUpdateClient> client;
  std::unique_ptr<services::ManagedAssetBundle> bundle;
  fs::path file;
};

CachedAsset& cachedAsset() {
  static CachedAsset* c = [] {
    Setup& s = setup();
    auto* ca = new CachedAsset();
    std::string body(32 * kMiB, 'z');
    body[7] = 'q';
    ca->file = ca->dir / "files" / digest(body);
    writeFile(ca->file, body);
    writeFile(ca->dir / "manifest.json.enc",
              standins::sealForApp(s.keys.publicJwk, Json{{"schemaVersion", 1},
                                                          {"generatedAt", "2025-03-01T00:00:00Z"},
                                                          {"files", {entry("geo/big.dat", body)}}}
                                                         .dump()));
    ca->client = std::make_shared<services::AssetUpdateClient>(s.manifestUrl(), s.environment(ca->dir.path()));
    QCoro::waitFor(ca->client->prepare());
    ca->bundle = std::make_unique<services::ManagedAssetBundle>(ca->client, s.builtIn);
    if (ca->bundle->load("geo/big.dat").size() != qsizetype(32 * kMiB)) throw std::runtime_error("cached asset not served");
    return ca;
  }();
  return *c;
}

void BM_ManagedBundleLoad32MiB(benchmark::State& state) {
  CachedAsset& c = cachedAsset();
  for (auto _ : state) benchmark::DoNotOptimize(c.bundle->load("geo/big.dat"));
  state.SetBytesProcessed(state.iterations() * 32 * kMiB);
}

void BM_ReadFile32MiB(benchmark::State& state) {
  CachedAsset& c = cachedAsset();
  for (auto _ : state) {
    QFile f(QString::fromStdString(c.file.string()));
    if (!f.open(QIODevice::ReadOnly)) state.SkipWithError("cannot open");
    benchmark::DoNotOptimize(f.readAll());
  }
  state.SetBytesProcessed(state.iterations() * 32 * kMiB);
}

// Loopback transfers and reads on a shared machine swing by tens of percent from
// one second to the next: the ratios compare medians of repeated runs, and the
// repetitions of all four run interleaved in random order (unless the command
// line says otherwise), so that a drift of the load weighs on both sides.
BENCHMARK(BM_UpdateRunThreeFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_DirectDownloadThreeFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_UpdateRunOverDirectInPairs)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_ManagedBundleLoad32MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadFile32MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10)->Repetitions(7)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::vector<char*> args(argv, argv + argc);
  std::string interleaving = "--benchmark_enable_random_interleaving=true";
  if (std::none_of(args.begin(), args.end(),
                   [](const char* a) { return std::string_view(a).starts_with("--benchmark_enable_random_interleaving"); }))
    args.push_back(interleaving.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  qirvo::bench::RatioReporter reporter({{"BM_UpdateRunThreeFiles/iterations:3/repeats:15/real_time_median",
                                         "BM_DirectDownloadThreeFiles/iterations:3/repeats:15/real_time_median", "at most 1.1x"},
                                        {"BM_ManagedBundleLoad32MiB/iterations:10/repeats:7/real_time_median",
                                         "BM_ReadFile32MiB/iterations:10/repeats:7/real_time_median", ""}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
