#pragma once
// A temporary home, a directory bundle of small geo assets and file calls that
// fail where a test says.
#include <QString>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "app/network/assets/asset_bundle.h"
#include "app/network/geo/geo_file_manager.h"
#include "app/platform/durable_file.h"
#include "app/platform/faulting_file_operations.h"
#include "app/shell/logging/memory_log_output.h"
#include "tests/app/network/counting_asset_bundle.h"
#include "app/state/provider/state_error.h"
#include "tests/app/config/wait_task.h"
#include "tests/support/temp_dir.h"

namespace qirvo::network::test {

namespace fs = std::filesystem;
using config::test::waitOrThrow;
using qirvo::test::readFile;
using qirvo::test::TempDir;
using qirvo::test::writeFile;

// Entries by asset key; checks cached files through the given calls.
class FakeUpdateClient final : public AssetUpdateClient {
 public:
  explicit FakeUpdateClient(platform::FileOperations& files) : files_(files) {}
  std::optional<ManagedAssetEntry> entryFor(const QString& key) const override {
    if (!ready) throwAssetClientNotInitialized();
    auto it = entries.find(key.toStdString());
    if (it == entries.end()) return std::nullopt;
    return it->second;
  }
  QCoro::Task<bool> isCachedFileValid(QString file, ManagedAssetEntry entry) override {
    ++checks;
    if (answers) co_return answers(checks);
    co_return co_await cachedFileMatches(file.toStdString(), entry, files_);
  }
  void manage(const std::string& key, const std::string& content) {
    TempDir scratch("h");
    writeFile(scratch / "f", content);
    entries[key] = ManagedAssetEntry{key, platform::sha256OfFile(scratch / "f"), static_cast<std::int64_t>(content.size()),
                                     "", {}, {}};
  }
  std::map<std::string, ManagedAssetEntry> entries;
  bool ready = true;
  int checks = 0;
  std::function<bool(int)> answers;  // replaces the real check when set

 private:
  platform::FileOperations& files_;
};

struct GeoRig {
  GeoRig() {
    writeFile(assets / "assets/data/GEOIP.metadb", "geoip-bundled");
    writeFile(assets / "assets/data/ASN.mmdb", "asn-bundled!");
    for (const char* n : {"CN", "google"}) writeFile(assets / "assets/data/geosite" / (std::string(n) + ".mrs"), n);
    writeFile(assets / "assets/data/geosite/readme.txt", "x");
    shell::viewerLogBuffer().clear();
  }
  void useClient() {
    client = std::make_shared<FakeUpdateClient>(files);
  }
  GeoFileManager& manager() {
    if (!manager_) {
      slot->configure(bundle, client);
      GeoFileSystem system;
      system.files = &files;
      system.createDirectories = [this](const fs::path& p) {
        if (failMkdir && failMkdir(p)) throw std::runtime_error("Cannot create \"" + p.string() + "\": Input/output error");
        fs::create_directories(p);
      };
      system.now = [this] { return now; };
      manager_ = std::make_unique<GeoFileManager>(slot, system);
    }
    return *manager_;
  }
  QString dir() const { return QString::fromStdString(home.str()); }
  fs::path file(const std::string& n) const { return home / n; }
  // The number of calls that opened this file.
  int opensOf(const std::string& name) const {
    int count = 0;
    for (const auto& r : files.records())
      if (r.call == platform::FileCall::open && r.path.filename() == name) ++count;
    return count;
  }

  TempDir assets{"assets"};
  TempDir home{"home"};
  platform::FaultingFileOperations files;
  std::shared_ptr<CountingBundle> bundle = std::make_shared<CountingBundle>(QString::fromStdString(assets.str()));
  std::shared_ptr<FakeUpdateClient> client;
  std::shared_ptr<UpdatableAssets> slot = std::make_shared<UpdatableAssets>();
  std::function<bool(const fs::path&)> failMkdir;
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();

 private:
  std::unique_ptr<GeoFileManager> manager_;
};

inline QString log() { return shell::viewerLogBuffer().lines().join("\n"); }

}  // namespace qirvo::network::test
