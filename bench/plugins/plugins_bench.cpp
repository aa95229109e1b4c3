// The official catalogue read cold from 20 sealed plugins (a manifest and a
// script each) against 40 bare box openings of the same sealed bytes, and a
// warm read of 20 installed plugins through the consistency pass against one
// read of the stored list, with the writes the pass made counted (none) and
// its reads of the installed list (one).
#include <QCoreApplication>
#include <QCoroTask>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "app/network/assets/asset_bundle.h"
#include "app/plugins/plugin_manager.h"
#include "app/shell/sensitive/unsafe_box.h"
#include "app/state/persist/persist_storage.h"
#include "bench/support/ratio_reporter.h"
#include "tests/app/state/persist/fake_secure_host.h"
#include "tools/sealing/seal_for_app.h"

namespace {

using namespace qirvo;
using Json = nlohmann::ordered_json;
constexpr int kPlugins = 20;

struct Fixture {
  Fixture() {
    // The box gets the same key pair whose public half put() seals with; with another pair the
    // assets could not be opened.
    shell::UnsafeBox::configure(QString::fromStdString(keys.privateJwk), QString::fromStdString(keys.publicJwk));
    for (int i = 0; i < kPlugins; ++i) {
      // Ids run from plugin-100 to plugin-119. Starting at 100 keeps them equally long, so text
      // order is also number order.
      const std::string id = "plugin-" + std::to_string(100 + i);
      const Json manifest = {{"id", id},
                             {"name", {{"en", "Plugin " + id}, {"zh_CN", "插件 " + id}}},
                             {"description", {{"en", "What " + id + " does"}}},
                             {"version", "1.0.0"},
                             {"author", "qirvo"},
                             {"tags", {"common", "rules"}},
                             {"priority", i * 10},
                             {"isPreinstalled", i % 2 == 0},
                             {"scriptFile", id + ".js"},
                             {"configSchema",
                              {{"fields", {{{"key", "mode"}, {"type", "select"}, {"label", {{"en", "Mode"}}},
                                            {"options", {{{"value", "a"}, {"label", {{"en", "A"}}}}}}}}}}}};
      put("assets/plugins/" + id + "/manifest.json.enc", manifest.dump());
      // The padding brings each script to 3,044 characters, so opening it handles a body of some
      // size and not just a stub.
      put("assets/plugins/" + id + "/" + id + ".js.enc",
          "function process(config) {\n" + std::string(3000, ' ') + "return config;\n}\n");
    }
    bundle = std::make_shared<network::DirectoryAssetBundle>(dir.path());
    assets->configure(bundle);
    storage->installHostChannel();
  }
  // Seals one asset, writes it under its bundle key and keeps the same bytes in memory, so
  // BM_BareOpenings can open them without touching the disk. Two calls per plugin leave 40 entries
  // in sealed.
  void put(const std::string& key, const std::string& plain) {
    const std::filesystem::path file = std::filesystem::path(dir.path().toStdString()) / key;
    std::filesystem::create_directories(file.parent_path());
    const std::string sealedText = sealing::sealForApp(keys.publicJwk, plain);
    // The stream is a temporary, so the file is flushed and closed by the end of this statement.
    std::ofstream(file, std::ios::binary) << sealedText;
    sealed.push_back(QByteArray::fromStdString(sealedText));
  }
  // Each call makes a new repository over the shared storage and assets, so nothing held inside an
  // earlier repository object carries over.
  std::shared_ptr<plugins::PluginRepository> repository() {
    return std::make_shared<plugins::PluginRepository>(storage, assets, "en");
  }
  // Counts since the fixture was built, not per benchmark; callers take the difference of two
  // readings.
  int writes() const {
    int n = 0;
    for (const auto& call : host.calls) n += call.method == "write";
    return n;
  }
  // Reads of other keys are left out, so only fetches of the installed list count.
  int installedReads() const {
    int n = 0;
    for (const auto& call : host.calls)
      n += call.method == "read" && call.arguments.value("key").toString() == QLatin1String("installed_plugins");
    return n;
  }

  // Members are ready before the constructor body runs, though they are declared below it. The
  // messenger must stay above host and storage, which are both built on it and destroyed before
  // it.
  sealing::KeyPair keys = sealing::makeKeyPair();
  QTemporaryDir dir;
  std::vector<QByteArray> sealed;
  std::shared_ptr<network::DirectoryAssetBundle> bundle;
  std::shared_ptr<network::UpdatableAssets> assets = std::make_shared<network::UpdatableAssets>();
  platform::Messenger messenger;
  test::FakeSecureHost host{messenger};
  std::shared_ptr<state::SecureStorage> storage = std::make_shared<state::SecureStorage>(messenger);
};

// One fixture serves all four benchmarks, so what one of them stores is there for the next.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ColdCatalogue(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    // Made inside the loop so that every iteration starts with a new repository; making it is part
    // of the measured time.
    auto repository = f.repository();
    const std::vector<plugins::Plugin> plugins = QCoro::waitFor(repository->loadOfficialPlugins());
    // A short catalogue would look fast, so it fails the run instead of giving a good number.
    if (plugins.size() != kPlugins) state.SkipWithError("the catalogue is incomplete");
    benchmark::DoNotOptimize(plugins.data());
  }
}
BENCHMARK(BM_ColdCatalogue)->Unit(benchmark::kMillisecond);

void BM_BareOpenings(benchmark::State& state) {
  Fixture& f = fixture();
  // The fixture must come first, because its constructor configures the box that is fetched here.
  const auto box = shell::UnsafeBox::current();
  // One iteration opens all 40 texts, the same amount of sealed data as one catalogue of 20
  // manifests and 20 scripts.
  for (auto _ : state)
    for (const QByteArray& bytes : f.sealed) benchmark::DoNotOptimize(box->open(bytes).size());
}
BENCHMARK(BM_BareOpenings)->Unit(benchmark::kMillisecond);

void BM_WarmInstalled(benchmark::State& state) {
  Fixture& f = fixture();
  plugins::PluginManager manager(f.repository(), "0.17.5");
  // The library may call this function several times while it settles on an iteration count, so
  // the installs can repeat over the same store.
  for (int i = 0; i < kPlugins; ++i) QCoro::waitFor(manager.repository()->install("plugin-" + std::to_string(100 + i)));
  QCoro::waitFor(manager.getInstalledPlugins());  // consistent from here on
  // Both readings come after the installs and the first pass, which keeps their calls out of the
  // counters.
  const int before = f.writes();
  const int readsBefore = f.installedReads();
  for (auto _ : state) {
    const std::vector<plugins::PluginDetail> details = QCoro::waitFor(manager.getInstalledPlugins());
    if (details.size() != kPlugins) state.SkipWithError("plugins are missing");
  }
  // This is the total over all iterations, while the reads below are per pass: 500 reads in 500
  // iterations show as 1.
  state.counters["writes"] = f.writes() - before;
  state.counters["installed_reads_per_pass"] =
      static_cast<double>(f.installedReads() - readsBefore) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WarmInstalled)->Unit(benchmark::kMicrosecond);

// Needs the list that the installs in BM_WarmInstalled leave in the shared storage. Benchmarks run
// in the order they are registered, so this one has to stay after it.
void BM_OneStoredRead(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    const std::optional<Json> stored = QCoro::waitFor(state::readStoredJson(*f.storage, "installed_plugins"));
    if (!stored) state.SkipWithError("nothing stored");
  }
}
BENCHMARK(BM_OneStoredRead)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Created before the benchmarks because QCoro::waitFor runs an event loop while it waits.
  QCoreApplication app(argc, argv);
  return qirvo::bench::runBenchmarksWithRatios(
      argc, argv,
      {{"BM_ColdCatalogue", "BM_BareOpenings", "at most 1.2x"}, {"BM_WarmInstalled", "BM_OneStoredRead", ""}});
}
