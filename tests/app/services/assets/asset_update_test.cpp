// Update runs and the managed bundle through the test build of the library
// against the stand-in backend, with a built-in directory bundle whose files
// partly equal the remote ones and manifests sealed as the backend seals them.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>

#include "app/network/geo/geo_file_manager.h"
#include "app/platform/faulting_file_operations.h"
#include "app/services/assets/asset_update_triggers.h"
#include "app/services/assets/run_asset_update.h"
#include "app/services/remote_config/remote_config_sync.h"
#include "app/services/vuvadar/vuvadar_service.h"
#include "app/shell/sensitive/unsafe_box.h"
#include "app/state/async/fake_time.h"
#include "app/state/provider/state_error.h"
#include "tests/app/config/wait_task.h"
#include "tests/support/fake_ui.h"
#include "tests/support/temp_dir.h"
#include "tools/standins/http/backend_standin.h"
#include "tools/standins/sealing/seal_for_app.h"

namespace qirvo::services {
namespace {

namespace fs = std::filesystem;
using config::test::captureTask;
using config::test::waitOrThrow;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using standins::ScriptedReply;

constexpr const char* kVectorSecret = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// Records the delay of every single-shot timer, to count retry pauses.
class RecordingTime final : public async::TimerFactory {
 public:
  std::unique_ptr<async::Timer> singleShot(std::chrono::milliseconds d, std::function<void()> cb) override {
    delays.push_back(d);
    return time.singleShot(d, std::move(cb));
  }
  std::unique_ptr<async::Timer> repeating(std::chrono::milliseconds d, std::function<void()> cb) override {
    return time.repeating(d, std::move(cb));
  }
  const async::Clock& clock() const override { return time; }
  int count(std::chrono::milliseconds d) const { return static_cast<int>(std::count(delays.begin(), delays.end(), d)); }
  async::FakeTime time;
  std::vector<std::chrono::milliseconds> delays;
};

void writeFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string hexOf(const std::string& s) { return sha256OfBytes(QByteArray::fromStdString(s)); }

standins::ScenarioRoute route(const std::string& name, const std::string& path, std::vector<ScriptedReply> replies) {
  standins::ScenarioRoute r;
  r.name = name;
  r.match.method = "GET";
  r.match.path = path;
  r.replies = std::move(replies);
  return r;
}

AssetUpdateProgress filesDone(int total, int completed) {
  AssetUpdateProgress p;
  p.phase = AssetUpdatePhase::downloadingFiles;
  p.totalFiles = total;
  p.completedFiles = completed;
  return p;
}

Json fileEntry(const std::string& path, const std::string& content) {
  return {{"path", path}, {"sha256", hexOf(content)}, {"size", content.size()}};
}

class AssetUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    setBridgeSecretForTesting(kVectorSecret);
    qputenv(kVuvaDarPathVariable, CORVEL_TESTING_LIBRARY);
    service = std::static_pointer_cast<VuvaDarService>(
        waitOrThrow(VuvaDarService::initialize([](auto, auto&, auto&) {})));
    keys = standins::makeStandInKeyPair();
    box = shell::UnsafeBox::fromJwk(QString::fromStdString(keys.privateJwk), QString::fromStdString(keys.publicJwk));
    writeFile(builtInDir / "geo/a.dat", "AAAA");
    writeFile(builtInDir / "geo/b.dat", "old-b");
    builtInSealed = seal({{"schemaVersion", 1}, {"generatedAt", "2025-01-01T00:00:00Z"},
                          {"files", {fileEntry("geo/a.dat", "AAAA"), fileEntry("geo/b.dat", "old-b")}}});
    writeFile(builtInDir / kBuiltInManifestAsset, builtInSealed);
    builtIn = std::make_shared<network::DirectoryAssetBundle>(QString::fromStdString(builtInDir.str()));
  }
  void TearDown() override {
    service.reset();
    qunsetenv(kVuvaDarPathVariable);
    setBridgeSecretForTesting(std::nullopt);
  }

  std::string seal(const Json& manifest) { return standins::sealForApp(keys.publicJwk, manifest.dump()); }

  // The remote side: a manifest under /a/ and its digest.
  void publish(const std::string& sealed, std::vector<ScriptedReply> digestReplies = {}) {
    if (digestReplies.empty()) digestReplies.push_back(ScriptedReply::text(200, hexOf(sealed) + "\n"));
    backend.addRoute(route("digest", "/a/manifest.json.enc.sha256", digestReplies));
    backend.addRoute(route("manifest", "/a/manifest.json.enc", {ScriptedReply::text(200, sealed)}));
  }

  AssetUpdateEnvironment environment() {
    AssetUpdateEnvironment env;
    env.service = service;
    env.builtIn = builtIn;
    env.cacheDir = [dir = cache.path()] { return dir; };
    env.timers = std::shared_ptr<async::TimerFactory>(&time, [](auto*) {});
    env.limits.allowLoopbackHttp = true;
    env.files = &files;
    env.decryptor = box;
    env.log = [this](AssetLogLevel, const QString& tag, const QString& message) {
      logs.push_back((tag + " / " + message).toStdString());
    };
    return env;
  }
  QString manifestUrl() const { return QString::fromStdString(backend.url("/a/manifest.json.enc")); }
  AssetUpdateClientFactory factory() {
    return [this](const QString& url) { return std::make_shared<AssetUpdateClient>(url, environment()); };
  }

  // Runs the task to its end, moving fake time on while real transfers happen.
  template <class T>
  T drive(QCoro::Task<T> task) {
    auto captured = [&] {
      if constexpr (std::is_void_v<T>) return config::test::captureVoid(std::move(task));
      else return captureTask(std::move(task));
    }();
    std::optional<typename decltype(captured)::value_type> outcome;
    auto holder = [&]() -> QCoro::Task<> { outcome = co_await captured; }();
    for (int i = 0; i < 20000 && !outcome; ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
      time.time.advance(10ms);
      QThread::usleep(500);
    }
    if (!outcome) throw std::runtime_error("task did not finish");
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
  }
  AssetUpdateCheckResult run(AssetUpdateEnvironment env) {
    return drive(runAssetUpdate([env](const QString& url) { return std::make_shared<AssetUpdateClient>(url, env); },
                                true, manifestUrl(), [this](const AssetUpdateProgress& p) { progress.push_back(p); }));
  }
  size_t served(const std::string& route) { return backend.journalFor(route).size(); }

  std::shared_ptr<VuvaDarService> service;
  standins::StandInKeyPair keys;
  std::shared_ptr<const shell::UnsafeBox> box;
  test::TempDir builtInDir{"builtin"};
  test::TempDir cache{"cache"};
  std::string builtInSealed;
  std::shared_ptr<network::DirectoryAssetBundle> builtIn;
  standins::BackendStandIn backend;
  RecordingTime time;
  platform::FaultingFileOperations files;
  std::vector<std::string> logs;
  std::vector<AssetUpdateProgress> progress;
};

TEST_F(AssetUpdate, PublishedBuiltInDigestIsUpToDateDeletesTheCachedManifestAndFetchesNothing) {
  writeFile(cache / "manifest.json.enc", "stale");
  publish(builtInSealed);
  EXPECT_EQ(run(environment()), AssetUpdateCheckResult::upToDate);
  EXPECT_FALSE(fs::exists(cache / "manifest.json.enc"));
  EXPECT_EQ(served("manifest"), 0u);
  EXPECT_EQ(backend.journal().size(), 1u);
  EXPECT_NE(std::find(logs.begin(), logs.end(), "ASSET_UPDATE / Assets already up to date for next startup"), logs.end());
}

TEST_F(AssetUpdate, AnOlderRemoteManifestKeepsTheBuiltInOne) {
  publish(seal({{"schemaVersion", 1}, {"generatedAt", "2025-01-01T08:00:00+08:00"}, {"files", {fileEntry("geo/a.dat", "AAAA")}}}));
  EXPECT_EQ(run(environment()), AssetUpdateCheckResult::upToDate);
  EXPECT_EQ(served("manifest"), 1u);
  EXPECT_FALSE(fs::exists(cache / "manifest.json.enc"));
}

TEST_F(AssetUpdate, EqualFilesAreCopiedOthersFetchedEncodedThenTheNextRunIsUpToDate) {
  const std::string newer = seal({{"schemaVersion", 1}, {"generatedAt", "2025-02-01T00:00:00Z"},
                                  {"files", {fileEntry("geo/a.dat", "AAAA"), fileEntry("geo/b.dat", "new-b"),
                                             fileEntry("r/q?x#y%z", "odd")}}});
  publish(newer);
  backend.addRoute(route("b", "/a/geo/b.dat", {ScriptedReply::text(200, "new-b")}));
  backend.addRoute(route("odd", "/a/r/q%3Fx%23y%25z", {ScriptedReply::text(200, "odd")}));
  EXPECT_EQ(run(environment()), AssetUpdateCheckResult::updated) << (logs.empty() ? "" : logs.back());
  EXPECT_EQ(served("b"), 1u);
  EXPECT_EQ(served("odd"), 1u);
  for (const char* content : {"AAAA", "new-b", "odd"}) EXPECT_TRUE(fs::exists(cache / "files" / hexOf(content))) << content;
  std::ifstream stored(cache / "manifest.json.enc");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), newer);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front().phase, AssetUpdatePhase::downloadingManifest);
  EXPECT_EQ(progress.back().phase, AssetUpdatePhase::completed);
  EXPECT_NE(std::find(progress.begin(), progress.end(), filesDone(3, 1)),
            progress.end());

  backend.clearJournal();
  EXPECT_EQ(run(environment()), AssetUpdateCheckResult::upToDate);
  EXPECT_EQ(backend.journal().size(), 1u);  // the digest only: the cached manifest and files serve
}

TEST_F(AssetUpdate, A503IsRetriedAfterOneHalfSecondPauseAMismatchIsNot) {
  publish(seal({{"schemaVersion", 1}, {"generatedAt", "2025-02-01T00:00:00Z"},
                {"files", {fileEntry("geo/b.dat", "new-b"), fileEntry("geo/c.dat", "CCC")}}}));
  backend.addRoute(route("b", "/a/geo/b.dat", {ScriptedReply::text(503, "busy"), ScriptedReply::text(200, "new-b")}));
  backend.addRoute(route("c", "/a/geo/c.dat", {ScriptedReply::text(200, "CCX")}));
  EXPECT_EQ(run(environment()), AssetUpdateCheckResult::failed);
  EXPECT_EQ(served("b"), 2u);
  EXPECT_EQ(time.count(500ms), 1);
  EXPECT_EQ(time.count(1000ms), 0);
  EXPECT_EQ(served("c"), 1u);
  EXPECT_EQ(logs.back(), "ASSET_UPDATE / Asset update failed: Downloaded file hash mismatch");
  EXPECT_FALSE(fs::exists(cache / "manifest.json.enc"));
  EXPECT_TRUE(fs::exists(cache / "files" / hexOf("new-b")));  // kept for the next run
}

// A built-in bundle whose read of one key waits until the test lets it go.
class BlockingBundle final : public network::AssetBundle {
 public:
  BlockingBundle(std::shared_ptr<const network::AssetBundle> inner, QString key)
      : inner_(std::move(inner)), key_(std::move(key)) {}
  QByteArray load(const QString& key) const override {
    if (key == key_) {
      std::unique_lock lock(mutex_);
      entered_ = waiting_ = true;
      // Bounded only so that a read on the event loop's own thread, which the
      // test could never release, fails the test instead of hanging it.
      changed_.wait_for(lock, 5s, [this] { return released_; });
      waiting_ = false;
    }
    return inner_->load(key);
  }
  bool entered() const { return locked([this] { return entered_; }); }
  bool waiting() const { return locked([this] { return waiting_; }); }
  void release() {
    locked([this] { return released_ = true; });
    changed_.notify_all();
  }

 private:
  template <class F>
  bool locked(F f) const {
    std::lock_guard lock(mutex_);
    return f();
  }
  std::shared_ptr<const network::AssetBundle> inner_;
  QString key_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable bool entered_ = false, waiting_ = false, released_ = false;
};

TEST_F(AssetUpdate, CopyingABuiltInFileLeavesTheEventLoopFree) {
  publish(seal({{"schemaVersion", 1}, {"generatedAt", "2025-02-01T00:00:00Z"}, {"files", {fileEntry("geo/a.dat", "AAAA")}}}));
  auto blocking = std::make_shared<BlockingBundle>(builtIn, "geo/a.dat");
  auto env = environment();
  env.builtIn = blocking;
  auto running = runAssetUpdate([env](const QString& url) { return std::make_shared<AssetUpdateClient>(url, env); },
                                true, manifestUrl(), {});
  ASSERT_TRUE(QTest::qWaitFor([&] { return blocking->entered(); }, 20000));
  // An event posted now is handled while the copy still waits for its read.
  std::optional<bool> handledWhileCopying;
  QObject receiver;
  QMetaObject::invokeMethod(&receiver, [&] { handledWhileCopying = blocking->waiting(); }, Qt::QueuedConnection);
  EXPECT_TRUE(QTest::qWaitFor([&] { return handledWhileCopying.has_value(); }, 20000));
  EXPECT_EQ(handledWhileCopying, true) << "the copy held the event loop";
  blocking->release();
  EXPECT_EQ(drive(std::move(running)), AssetUpdateCheckResult::updated);
  EXPECT_TRUE(fs::exists(cache / "files" / hexOf("AAAA")));
}

TEST_F(AssetUpdate, ATransferPastTheLimitFailsOnceAsATimeOut) {
  publish(seal({{"schemaVersion", 1}, {"generatedAt", "2025-02-01T00:00:00Z"}, {"files", {fileEntry("geo/b.dat", "new-b")}}}));
  ScriptedReply hang = ScriptedReply::text(200, "");
  hang.hang = true;
  backend.addRoute(route("b", "/a/geo/b.dat", {hang}));
  auto env = environment();
  env.limits.transferTimeout = 2s;
  EXPECT_EQ(run(env), AssetUpdateCheckResult::failed);
  EXPECT_EQ(served("b"), 1u);
  EXPECT_TRUE(logs.back().starts_with("ASSET_UPDATE / Asset update failed: Timed out")) << logs.back();
}

TEST_F(AssetUpdate, ProgressIsReportedWhileAFileDribbles) {
  const std::string body(4000, 'd');
  publish(seal({{"schemaVersion", 1}, {"generatedAt", "2025-02-01T00:00:00Z"}, {"files", {fileEntry("geo/d.dat", body)}}}));
  ScriptedReply slow = ScriptedReply::text(200, "");
  for (int i = 0; i < 4; ++i) slow.chunks.push_back({std::chrono::milliseconds(i ? 150 : 0), body.substr(i * 1000, 1000)});
  backend.addRoute(route("d", "/a/geo/d.dat", {slow}));
  EXPECT_EQ(run(environment()), AssetUpdateCheckResult::updated);
  std::vector<std::int64_t> received;
  for (const auto& p : progress)
    if (p.receivedBytes) {
      EXPECT_EQ(p.currentSize, 4000);
      received.push_back(*p.receivedBytes);
    }
  EXPECT_GE(std::set<std::int64_t>(received.begin(), received.end()).size(), 2u);
  EXPECT_TRUE(std::is_sorted(received.begin(), received.end()));
}

TEST_F(AssetUpdate, PlainHttpManifestFailsWithoutTheLoopbackSetting) {
  publish(builtInSealed);
  auto env = environment();
  env.limits.allowLoopbackHttp = false;
  EXPECT_EQ(run(env), AssetUpdateCheckResult::failed);
  EXPECT_TRUE(backend.journal().empty());
  EXPECT_TRUE(logs.back().find("must be an https URL") != std::string::npos) << logs.back();
}

TEST_F(AssetUpdate, AManifestWriteFailingBeforeTheRenameKeepsTheOldManifest) {
  writeFile(cache / "manifest.json.enc", "previous");
  publish(seal({{"schemaVersion", 1}, {"generatedAt", "2025-02-01T00:00:00Z"}, {"files", {fileEntry("geo/a.dat", "AAAA")}}}));
  files.failAt(platform::FileCall::fsync, EIO, 1, "manifest.json.enc");
  EXPECT_EQ(run(environment()), AssetUpdateCheckResult::failed);
  std::ifstream stored(cache / "manifest.json.enc");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), "previous");
}

// The new manifest is written and flushed aside while the files download, and
// takes its place only once every file is in: a failure on either side leaves
// the previous manifest and nothing half-written beside it.
TEST_F(AssetUpdate, TheNewManifestTakesEffectOnlyAfterEveryFileAndAFailureOnEitherSideKeepsTheOld) {
  using platform::FileCall;
  struct Row {
    const char* name;
    std::optional<FileCall> failingStep;  // of the new manifest's write
    bool downloadFails;
    const char* failure;  // the run's warning ends with it; none: updated
  };
  const Row rows[] = {
      {"all well", std::nullopt, false, nullptr},
      {"create", FileCall::open, false, "Permission denied"},
      {"flush", FileCall::fsync, false, "Input/output error"},
      {"rename", FileCall::rename, false, "Invalid cross-device link"},
      {"a download fails", std::nullopt, true, "Downloaded file hash mismatch"},
      {"both fail: the download's failure is told", FileCall::fsync, true, "Downloaded file hash mismatch"},
  };
  const std::string sealed = seal({{"schemaVersion", 1}, {"generatedAt", "2025-02-01T00:00:00Z"},
                                   {"files", {fileEntry("geo/a.dat", "AAAA"), fileEntry("geo/b.dat", "new-b"),
                                              fileEntry("geo/c.dat", "CCC")}}});
  const auto topLevel = [this] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(cache.path())) names.insert(e.path().filename().string());
    return names;
  };
  const auto stored = [this] {
    std::ifstream in(cache / "manifest.json.enc");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(cache.path());
    writeFile(cache / "manifest.json.enc", "previous");
    backend.setScenario({});
    publish(sealed);
    backend.addRoute(route("b", "/a/geo/b.dat", {ScriptedReply::text(200, "new-b")}));
    backend.addRoute(route("c", "/a/geo/c.dat", {ScriptedReply::text(200, row.downloadFails ? "CCX" : "CCC")}));
    if (row.failingStep) {
      const int error = *row.failingStep == FileCall::open ? EACCES : *row.failingStep == FileCall::rename ? EXDEV : EIO;
      // A rename is recorded under its new name, the other steps under the temporary's.
      files.failAt(*row.failingStep, error, 1,
                   *row.failingStep == FileCall::rename ? "manifest.json.enc" : ".manifest.json.enc.tmp.");
    }
    int fileEvents = 0;
    const auto onProgress = [&](const AssetUpdateProgress& p) {
      if (p.phase != AssetUpdatePhase::downloadingFiles) return;
      ++fileEvents;
      EXPECT_EQ(stored(), "previous") << "the new manifest is in place before its files";
    };
    const auto result = drive(runAssetUpdate(factory(), true, manifestUrl(), onProgress));
    EXPECT_GT(fileEvents, 0);
    EXPECT_EQ(result, row.failure ? AssetUpdateCheckResult::failed : AssetUpdateCheckResult::updated);
    EXPECT_EQ(stored(), row.failure ? "previous" : sealed);
    if (row.failure) {
      EXPECT_TRUE(logs.back().starts_with("ASSET_UPDATE / Asset update failed: ")) << logs.back();
      EXPECT_TRUE(logs.back().ends_with(row.failure)) << logs.back();
    }
    EXPECT_EQ(topLevel(), (std::set<std::string>{"files", "manifest.json.enc"}));
    // The files fetched stay for the next run whatever happened to the manifest.
    EXPECT_TRUE(fs::exists(cache / "files" / hexOf("new-b")));
  }
}

// A process that ended between the manifest's flush and its commit left the
// flushed temporary beside it; the next run removes exactly those.
TEST_F(AssetUpdate, ARunRemovesManifestTemporariesAnEarlierRunLeft) {
  writeFile(cache / "manifest.json.enc", "previous");
  writeFile(cache / ".manifest.json.enc.tmp.Ab3dEf9h", "flushed, never committed");
  writeFile(cache / ".manifest.json.enc.tmp.", "not a temporary of ours");
  writeFile(cache / ".other.tmp.Ab3dEf9h", "someone else's");
  fs::create_symlink(cache / "manifest.json.enc", cache / ".manifest.json.enc.tmp.link0001");
  publish(seal({{"schemaVersion", 1}, {"generatedAt", "2025-01-01T08:00:00+08:00"}, {"files", {fileEntry("geo/a.dat", "AAAA")}}}));
  EXPECT_EQ(run(environment()), AssetUpdateCheckResult::upToDate);
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(cache.path())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{".manifest.json.enc.tmp.", ".other.tmp.Ab3dEf9h"}));
}

TEST_F(AssetUpdate, TheBundleServesVerifiedCacheFilesOrTheMatchingBuiltInCopy) {
  // The cached update lists a newer b and a damaged cached a.
  const std::string cachedSealed = seal({{"schemaVersion", 1}, {"generatedAt", "2025-03-01T00:00:00Z"},
                                         {"files", {fileEntry("geo/a.dat", "AAAA"), fileEntry("geo/b.dat", "new-b"),
                                                    fileEntry("geo/c.dat", "CCC")}}});
  writeFile(cache / "manifest.json.enc", cachedSealed);
  writeFile(cache / "files" / hexOf("AAAA"), "AAAB");
  writeFile(cache / "files" / hexOf("CCC"), "CCC");
  writeFile(cache / "files" / "orphan", "x");
  fs::create_directories(builtInDir / "outside");
  writeFile(builtInDir / "outside/keep", "k");
  fs::create_symlink(builtInDir / "outside", cache / "files" / "link");

  auto client = std::make_shared<AssetUpdateClient>(manifestUrl(), environment());
  EXPECT_THROW(client->entryFor("geo/a.dat"), state::StateError);
  drive(client->prepare());
  EXPECT_FALSE(fs::exists(cache / "files" / "orphan"));
  EXPECT_FALSE(fs::exists(cache / "files" / "link"));
  EXPECT_TRUE(fs::exists(builtInDir / "outside/keep"));  // the cleanup never follows a link

  const auto bundle = client->bundle();
  EXPECT_EQ(bundle->load("geo/c.dat"), "CCC");
  EXPECT_EQ(bundle->load("geo/a.dat"), "AAAA");  // damaged cache file: deleted, built-in served
  EXPECT_FALSE(fs::exists(cache / "files" / hexOf("AAAA")));
  try {
    bundle->load("geo/b.dat");
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Missing or invalid managed asset: geo/b.dat")) << e.what();
  }
  try {
    bundle->load("images/logo.png");
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Unmanaged asset: images/logo.png")) << e.what();
  }
  EXPECT_EQ(network::loadAssetManifest(*bundle), (std::vector<QString>{"geo/a.dat", "geo/b.dat", "geo/c.dat"}));
}

TEST_F(AssetUpdate, ACachedFileIsServedOnlyWithExactlyItsLengthAndDigest) {
  // Sizes around the bundle's read block of 256 KiB and around 4 MiB, from where
  // it hashes on a helper thread; each cached whole, one byte long, one byte
  // short, with its last byte changed, or unreadable.
  constexpr size_t kBlock = 256 * 1024;
  constexpr size_t kAside = 4 * 1024 * 1024;
  enum class Damage { none, longer, shorter, lastByte, unreadable };
  struct Row {
    size_t size;
    Damage damage;
  };
  std::vector<Row> rows;
  for (size_t size : {size_t(0), size_t(1), kBlock - 1, kBlock, kBlock + 1, 2 * kBlock + 1, kAside - 1, kAside, kAside + 1})
    for (Damage d : {Damage::none, Damage::longer, Damage::shorter, Damage::lastByte, Damage::unreadable})
      if (size > 0 || (d != Damage::shorter && d != Damage::lastByte)) rows.push_back({size, d});
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.size) + " bytes, damage " + std::to_string(static_cast<int>(row.damage)));
    std::string content(row.size, 'v');
    for (size_t i = 0; i < content.size(); i += 997) content[i] = char('a' + i % 26);
    std::string cached = content;
    if (row.damage == Damage::longer) cached += 'x';
    if (row.damage == Damage::shorter) cached.pop_back();
    if (row.damage == Damage::lastByte) cached.back() ^= 1;
    fs::remove_all(cache.path());
    writeFile(cache / "manifest.json.enc", seal({{"schemaVersion", 1}, {"generatedAt", "2025-03-01T00:00:00Z"},
                                                 {"files", {fileEntry("geo/v.dat", content)}}}));
    const fs::path file = cache / "files" / hexOf(content);
    writeFile(file, cached);
    auto client = std::make_shared<AssetUpdateClient>(manifestUrl(), environment());
    drive(client->prepare());
    if (row.damage == Damage::unreadable) files.failAt(platform::FileCall::read, EIO, 1, hexOf(content));
    const auto bundle = client->bundle();
    if (row.damage == Damage::none) {
      EXPECT_EQ(bundle->load("geo/v.dat").toStdString(), content);
      EXPECT_TRUE(fs::exists(file));
    } else {
      // Not served, and gone: the built-in bundle has no copy of this name.
      EXPECT_THROW(bundle->load("geo/v.dat"), std::runtime_error);
      EXPECT_FALSE(fs::exists(file));
    }
  }
}

TEST_F(AssetUpdate, ConfigureFixesOnceAndAnEmptyUrlStillServesTheCachedUpdate) {
  writeFile(cache / "manifest.json.enc",
            seal({{"schemaVersion", 1}, {"generatedAt", "2025-03-01T00:00:00Z"}, {"files", {fileEntry("geo/c.dat", "CCC")}}}));
  writeFile(cache / "files" / hexOf("CCC"), "CCC");
  network::UpdatableAssets slot;
  std::vector<std::shared_ptr<AssetUpdateClient>> made;
  auto make = [&](const QString& url) {
    made.push_back(std::make_shared<AssetUpdateClient>(url, environment()));
    return made.back();
  };
  drive(configureUpdatableAssets(slot, builtIn, true, "  ", make));
  ASSERT_TRUE(slot.configured());
  EXPECT_EQ(slot.bundle()->load("geo/c.dat"), "CCC");
  EXPECT_EQ(slot.activeClient(), made.front());
  drive(configureUpdatableAssets(slot, builtIn, false, "", make));
  EXPECT_EQ(made.size(), 1u);
  EXPECT_EQ(slot.activeClient(), made.front());
}

TEST_F(AssetUpdate, TwoRunsAtOnceNeverOverlap) {
  publish(builtInSealed);
  auto first = runAssetUpdate(factory(), true, manifestUrl(), {});
  auto second = runAssetUpdate(factory(), true, manifestUrl(), {});
  EXPECT_EQ(drive(std::move(first)), AssetUpdateCheckResult::upToDate);
  EXPECT_EQ(drive(std::move(second)), AssetUpdateCheckResult::upToDate);
  EXPECT_EQ(backend.journal().size(), 2u);
  EXPECT_EQ(drive(runAssetUpdate(factory(), false, manifestUrl(), {})), AssetUpdateCheckResult::notAvailable);
  EXPECT_EQ(drive(runAssetUpdate(factory(), true, " ", {})), AssetUpdateCheckResult::notAvailable);
}

TEST_F(AssetUpdate, TheLoaderPrefersANewerValidCachedManifest) {
  ManifestLoader loader(QUrl(manifestUrl()), completeAssetUpdateEnvironment(environment()));
  const Json same = {{"schemaVersion", 1}, {"generatedAt", "2025-01-01T08:00:00+08:00"}, {"files", {fileEntry("c", "C")}}};
  writeFile(cache / "manifest.json.enc", seal(same));
  EXPECT_EQ(loader.loadBestAvailableManifest().files.size(), 2u);  // the same instant: built-in
  Json newer = same;
  newer["generatedAt"] = "2025-01-01T00:00:01Z";
  writeFile(cache / "manifest.json.enc", seal(newer));
  EXPECT_EQ(loader.loadBestAvailableManifest().files.size(), 1u);
  Json schema2 = newer;
  schema2["schemaVersion"] = 2;
  const std::string sealed2 = seal(schema2);
  writeFile(cache / "manifest.json.enc", sealed2);
  EXPECT_EQ(loader.loadBestAvailableManifest().files.size(), 2u);
  EXPECT_EQ(logs.back(),
            "ASSET_UPDATE / loadBestAvailableManifest: cached manifest invalid (format): Unsupported manifest schemaVersion: 2");

  // Published digest of the cached schema-2 file: skipped, the remote copy is fetched and fails the same way.
  publish(sealed2);
  EXPECT_THROW(drive(loader.fetchLatest()), AssetFormatError);
  EXPECT_EQ(served("manifest"), 1u);
  // A valid cached copy with the published digest wins without a download.
  const std::string cachedSealed = seal(newer);
  writeFile(cache / "manifest.json.enc", cachedSealed);
  backend.setScenario({});
  backend.clearJournal();
  publish(cachedSealed);
  EXPECT_EQ(drive(loader.fetchLatest()).source, AssetUpdateManifestPayloadSource::cached);
  EXPECT_EQ(served("manifest"), 0u);
}

TEST_F(AssetUpdate, OfTwoConfiguresAtOnceTheFirstToFinishFixesAndTheOtherIsDisposed) {
  network::UpdatableAssets slot;
  std::vector<std::shared_ptr<AssetUpdateClient>> made;
  // The second configure starts while the first makes its client, so both are
  // in flight whatever the pool's timing (a quick pool could otherwise finish
  // the first before the second is called).
  bool secondStarted = false;
  std::optional<QCoro::Task<void>> second;
  AssetUpdateClientFactory make;
  make = [&](const QString& url) {
    if (!secondStarted) {
      secondStarted = true;
      second.emplace(configureUpdatableAssets(slot, builtIn, true, manifestUrl(), make));
    }
    made.push_back(std::make_shared<AssetUpdateClient>(url, environment()));
    return made.back();
  };
  auto first = configureUpdatableAssets(slot, builtIn, true, manifestUrl(), make);
  drive(std::move(first));
  ASSERT_TRUE(second);
  drive(std::move(*second));
  ASSERT_EQ(made.size(), 2u);
  // The first to finish preparing fixes the bundle; the other is disposed.
  const int kept = slot.activeClient() == made[0] ? 0 : 1;
  ASSERT_EQ(slot.activeClient(), made[kept]);
  EXPECT_EQ(made[1 - kept]->listenProgress([](auto&) {}), -1);
  EXPECT_EQ(slot.bundle()->load("geo/a.dat"), "AAAA");
}


TEST_F(AssetUpdate, ACachedFileOfTheRightLengthIsSkippedOneByteOffIsFetched) {
  // The plan looks at the length alone; the bundle checks the digest when it serves.
  struct Row {
    std::string cached;  // bytes at files/<sha256 of "new-b">
    bool fetched;
  };
  const Row rows[] = {{"new-b", false}, {"XXXXX", false}, {"new-b!", true}, {"new-", true}, {"", true}};
  publish(seal({{"schemaVersion", 1}, {"generatedAt", "2025-02-01T00:00:00Z"},
                {"files", {fileEntry("geo/a.dat", "AAAA"), fileEntry("geo/b.dat", "new-b")}}}));
  backend.addRoute(route("b", "/a/geo/b.dat", std::vector<ScriptedReply>(5, ScriptedReply::text(200, "new-b"))));
  for (const Row& row : rows) {
    fs::remove_all(cache / "files");
    fs::remove(cache / "manifest.json.enc");
    writeFile(cache / "files" / hexOf("new-b"), row.cached);
    backend.clearJournal();
    progress.clear();
    EXPECT_EQ(run(environment()), AssetUpdateCheckResult::updated) << row.cached;
    EXPECT_EQ(served("b"), row.fetched ? 1u : 0u) << row.cached;
    // The total counts only what the run has to do: the copy of a, and b when fetched.
    const int total = row.fetched ? 2 : 1;
    EXPECT_NE(std::find(progress.begin(), progress.end(), filesDone(total, total)), progress.end()) << row.cached;
    for (const auto& p : progress) EXPECT_TRUE(!p.totalFiles || *p.totalFiles == total) << row.cached;
  }
}

TEST(AssetUpdateProgressFraction, FilesDoneAndThePartOfTheCurrentOneOverTheTotalClamped) {
  const auto event = [](AssetUpdatePhase phase, std::optional<int> total, std::optional<int> done,
                        std::optional<std::int64_t> bytes = std::nullopt, std::optional<std::int64_t> size = std::nullopt) {
    return AssetUpdateProgress{phase, total, done, bytes, size};
  };
  using P = AssetUpdatePhase;
  struct Row {
    AssetUpdateProgress event;
    std::optional<double> fraction;
  };
  const Row rows[] = {
      {event(P::downloadingManifest, 3, 1), std::nullopt},
      {event(P::downloadingFiles, std::nullopt, 1), std::nullopt},
      {event(P::downloadingFiles, 0, 0), std::nullopt},
      {event(P::downloadingFiles, 1, 0), 0.0},
      {event(P::downloadingFiles, 3, 1, 50, 100), 0.5},
      {event(P::downloadingFiles, 4, std::nullopt, 50, 100), 0.125},  // no count: none done
      {event(P::downloadingFiles, 2, 1, 7, 0), 0.5},                  // an empty file adds nothing
      {event(P::downloadingFiles, 2, 0, 1, 1), 0.5},                  // size 1 counts
      {event(P::downloadingFiles, 2, 1, std::nullopt, 10), 0.5},
      {event(P::downloadingFiles, 3, 2, 300, 100), 1.0},              // clamped
      {event(P::downloadingFiles, 3, -1), 0.0},
      {event(P::completed, 3, 3, 99, 100), 1.0},                      // other phases: done / total
      {event(P::completed, 4, 1, 50, 100), 0.25},
  };
  for (const Row& row : rows) {
    const auto got = assetUpdateProgressFraction(row.event);
    ASSERT_EQ(got.has_value(), row.fraction.has_value());
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *row.fraction);
    }
  }
}

// The UI the triggers reach: a screen with the message overlay.
struct TriggerUi {
  TriggerUi() {
    navigator->current = screen;
    screen->overlay = &overlay;
  }
  ui::UiContext context() const { return {navigator, presenter, ui::DialogAvailability::availableNow()}; }
  std::vector<QString> progressTexts() const {
    std::vector<QString> out;
    for (const auto& s : overlay.shown)
      if (s.options.id == kAssetUpdateProgressId) out.push_back(s.text);
    return out;
  }
  std::vector<QString> resultTexts() const {
    std::vector<QString> out;
    for (const auto& s : overlay.shown)
      if (!s.options.id) out.push_back(s.text);
    return out;
  }
  std::shared_ptr<test::RecordingDialogPresenter> presenter = std::make_shared<test::RecordingDialogPresenter>();
  std::shared_ptr<test::FakeNavigatorHandle> navigator = std::make_shared<test::FakeNavigatorHandle>();
  std::shared_ptr<test::FakeViewContext> screen = std::make_shared<test::FakeViewContext>();
  test::RecordingMessageOverlay overlay;
};

TEST(AssetUpdateProgressMessage, ShowsOneReplacedMessageOnlyWhereDialogsCanShow) {
  using P = AssetUpdatePhase;
  const AssetUpdateProgress manifest{P::downloadingManifest, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  const AssetUpdateProgress file{P::downloadingFiles, 3, 1, 50, 100};
  const AssetUpdateProgress done{P::completed, 3, 3, std::nullopt, std::nullopt};
  {
    TriggerUi ui;
    showAssetUpdateProgress(ui.context(), manifest, false);  // automatic: the manifest phase shows nothing
    EXPECT_TRUE(ui.overlay.shown.empty());
    showAssetUpdateProgress(ui.context(), manifest, true);
    showAssetUpdateProgress(ui.context(), file, false);
    ASSERT_EQ(ui.overlay.shown.size(), 2u);
    EXPECT_EQ(ui.overlay.shown[0].text, "Check Resource Update");
    EXPECT_FALSE(ui.overlay.shown[0].options.progress);  // indeterminate
    EXPECT_EQ(ui.overlay.shown[1].text, "Check Resource Update 1/3");
    EXPECT_EQ(ui.overlay.shown[1].options.progress, 0.5);
    for (const auto& s : ui.overlay.shown) {
      EXPECT_EQ(s.options.id, "asset-update-progress");
      EXPECT_FALSE(s.options.autoDismiss);
      EXPECT_TRUE(s.options.showProgress);
    }
    showAssetUpdateProgress(ui.context(), done, true);
    EXPECT_EQ(ui.overlay.dismissed, std::vector<QString>{"asset-update-progress"});
    EXPECT_EQ(ui.overlay.shown.size(), 2u);
  }
  {
    TriggerUi ui;
    ui.presenter->available = false;
    showAssetUpdateProgress(ui.context(), file, true);
    ui.presenter->available = true;
    ui.navigator->current = nullptr;
    showAssetUpdateProgress(ui.context(), file, true);
    hideAssetUpdateProgress(ui.context());
    EXPECT_TRUE(ui.overlay.shown.empty());
    EXPECT_TRUE(ui.overlay.dismissed.empty());
  }
}

class AssetUpdateTriggers : public AssetUpdate {
 protected:
  void SetUp() override {
    AssetUpdate::SetUp();
    container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        assetUpdateEnvironmentProvider.overrideWithValue(environment()),
        ui::uiContextProvider.overrideWithValue(ui.context())});
  }
  void TearDown() override {
    container.reset();
    AssetUpdate::TearDown();
  }
  void configure(bool enabled, QString url) {
    state::RemoteConfigState s = state::defaultRemoteConfigState();
    s.isRemoteSynced = true;
    s.assetUpdateEnabled = enabled;
    s.assetUpdateManifestUrl = url.toStdString();
    container->readNotifier(remoteConfigStateStoreProvider)->publish(s);
  }
  // Moves fake time on while real transfers run, until `done` holds.
  template <class Pred>
  bool driveUntil(Pred done, int steps = 20000) {
    for (int i = 0; i < steps && !done(); ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
      time.time.advance(10ms);
      QThread::usleep(500);
    }
    return done();
  }
  // The last file comes slowly when `dribble`, so the run holds the update lock a while.
  void publishThreeFiles(bool dribble = false) {
    const std::string d(3000, 'd');
    publish(seal({{"schemaVersion", 1}, {"generatedAt", "2025-02-01T00:00:00Z"},
                  {"files", {fileEntry("geo/b.dat", "new-b"), fileEntry("geo/c.dat", "CCC"), fileEntry("geo/d.dat", d)}}}));
    backend.addRoute(route("b", "/a/geo/b.dat", {ScriptedReply::text(200, "new-b")}));
    backend.addRoute(route("c", "/a/geo/c.dat", {ScriptedReply::text(200, "CCC")}));
    ScriptedReply slow = ScriptedReply::text(200, dribble ? "" : d);
    if (dribble)
      for (int i = 0; i < 3; ++i) slow.chunks.push_back({std::chrono::milliseconds(i ? 150 : 0), d.substr(i * 1000, 1000)});
    backend.addRoute(route("d", "/a/geo/d.dat", {slow}));
  }

  TriggerUi ui;
  std::unique_ptr<state::ProviderContainer> container;
};

TEST_F(AssetUpdateTriggers, AManualCheckWithUpdatesOffSaysSoAtOnce) {
  configure(false, manifestUrl());
  ResourceUpdateRowModel row(*container, ui.screen);
  EXPECT_EQ(row.title(), "Check Resource Update");
  EXPECT_EQ(row.subtitle(), "Manually check for resource file updates");
  EXPECT_EQ(row.buttonLabel(), "Check for updates");
  auto check = row.checkResourceUpdateNow();
  EXPECT_TRUE(driveUntil([&] { return !row.checking(); }));
  EXPECT_EQ(ui.resultTexts(), std::vector<QString>{"Resource update is not enabled"});
  EXPECT_TRUE(backend.journal().empty());
}

TEST_F(AssetUpdateTriggers, AManualCheckShowsItsProgressThenItsOutcomeAndADoublePressRunsOnce) {
  publishThreeFiles();
  configure(true, manifestUrl());
  ResourceUpdateRowModel row(*container, ui.screen);
  EXPECT_EQ(row.trailing(), ResourceUpdateRowModel::Trailing::button);
  row.tap();
  EXPECT_TRUE(row.checking());
  EXPECT_FALSE(row.tapEnabled());
  EXPECT_EQ(row.trailing(), ResourceUpdateRowModel::Trailing::progress);
  row.tap();
  EXPECT_TRUE(driveUntil([&] { return !row.checking(); }));
  EXPECT_EQ(served("manifest"), 1u);
  const std::vector<QString> texts = ui.progressTexts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), "Check Resource Update");
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Check Resource Update 1/3"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Check Resource Update 3/3"), texts.end());
  EXPECT_EQ(ui.overlay.dismissed.back(), "asset-update-progress");
  EXPECT_EQ(ui.resultTexts(), std::vector<QString>{"Resource update downloaded. Restart the app to apply"});
  EXPECT_EQ(row.trailing(), ResourceUpdateRowModel::Trailing::button);
}

TEST_F(AssetUpdateTriggers, ARowThatLeftTheScreenShowsNoOutcome) {
  publish(builtInSealed);
  configure(true, manifestUrl());
  ResourceUpdateRowModel row(*container, ui.screen);
  row.tap();
  ui.screen->isMounted = false;
  EXPECT_TRUE(driveUntil([&] { return !row.checking(); }));
  EXPECT_TRUE(ui.resultTexts().empty());
  EXPECT_EQ(ui.overlay.dismissed.back(), "asset-update-progress");
}

TEST_F(AssetUpdateTriggers, TheAutomaticRunShowsOnlyFileProgressAndAManualCheckWaitsForIt) {
  publishThreeFiles(/*dribble=*/true);
  configure(true, manifestUrl());
  auto runtime = container->read(assetUpdateRuntimeProvider);
  EXPECT_TRUE(driveUntil([&] { return !ui.progressTexts().empty(); }));  // the automatic run is downloading
  ResourceUpdateRowModel row(*container, ui.screen);
  row.tap();  // waits behind it
  EXPECT_TRUE(driveUntil([&] { return !row.checking(); }));
  EXPECT_EQ(served("manifest"), 1u);  // the automatic run fetched; the manual one found it current
  EXPECT_EQ(ui.resultTexts(), std::vector<QString>{"Resources are up to date"});
  const std::vector<QString> texts = ui.progressTexts();
  // Of the automatic run only counted file steps; the manual one adds its plain title.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), QString("Check Resource Update")), 1);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Check Resource Update 2/3"), texts.end());
  EXPECT_TRUE(container->read(network::updatableAssetsProvider)->configured());
}

TEST_F(AssetUpdateTriggers, DisposalHidesTheProgressAndStopsFurtherRuns) {
  publish(builtInSealed);
  configure(false, manifestUrl());
  auto runtime = container->read(assetUpdateRuntimeProvider);
  EXPECT_TRUE(driveUntil([&] { return !ui.overlay.dismissed.empty(); }));  // the disabled run ended
  EXPECT_TRUE(backend.journal().empty());
  const size_t hidden = ui.overlay.dismissed.size();
  runtime->dispose();
  EXPECT_EQ(ui.overlay.dismissed.size(), hidden + 1);
  configure(true, manifestUrl());
  driveUntil([] { return false; }, 200);
  EXPECT_TRUE(backend.journal().empty());
}

TEST_F(AssetUpdateTriggers, EachChangeOfTheSyncedSwitchesStartsOneRunOtherChangesNone) {
  publish(builtInSealed);
  const std::string otherUrl = backend.url("/b/manifest.json.enc");
  backend.addRoute(route("digest-b", "/b/manifest.json.enc.sha256", {ScriptedReply::text(200, hexOf(builtInSealed))}));
  auto runtime = container->read(assetUpdateRuntimeProvider);  // the default state is not synced
  const auto digests = [&] { return served("digest") + served("digest-b"); };
  driveUntil([] { return false; }, 100);
  EXPECT_EQ(digests(), 0u);

  auto store = container->readNotifier(remoteConfigStateStoreProvider);
  state::RemoteConfigState s = state::defaultRemoteConfigState();
  s.isRemoteSynced = true;
  s.assetUpdateEnabled = true;
  s.assetUpdateManifestUrl = manifestUrl().toStdString();
  store->publish(s);
  EXPECT_TRUE(driveUntil([&] { return digests() == 1; }));
  s.siteCode = "other";  // not one of the three
  store->publish(s);
  driveUntil([] { return false; }, 100);
  EXPECT_EQ(digests(), 1u);
  s.assetUpdateManifestUrl = otherUrl;
  store->publish(s);
  EXPECT_TRUE(driveUntil([&] { return served("digest-b") == 1; }));
  s.isRemoteSynced = false;  // a change, but not synced: nothing
  store->publish(s);
  driveUntil([] { return false; }, 100);
  EXPECT_EQ(digests(), 2u);
  // The automatic runs never show their outcome.
  EXPECT_TRUE(ui.resultTexts().empty());
}

}  // namespace
}  // namespace qirvo::services
