#include "app/state/persist/preference_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <mutex>
#include <vector>

#include "app/state/async/fake_time.h"
#include "tests/app/state/persist/fake_secure_host.h"
#include "tests/support/async_probe.h"
#include "tests/support/temp_dir.h"

namespace qirvo::state {
namespace {

using namespace std::chrono_literals;
using qirvo::test::logged;
using qirvo::test::loggedCount;
using qirvo::test::spinUntil;
using qirvo::test::startProbe;

// A component that answers when the test says so.
class ManualComponent : public PreferenceComponent {
 public:
  async::Completer<std::shared_ptr<Preferences>> answer;
  QCoro::Task<std::shared_ptr<Preferences>> getInstance() override {
    auto f = answer.future();
    co_return co_await f;
  }
};

class PreferenceStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { shell::viewerLogBuffer().clear(); }
  qirvo::test::TempDir home{"prefs"};
  async::FakeTime time;
  QString homeDir() const { return QString::fromStdString(home.str()); }
  QString prefsPath() const { return QDir(homeDir()).filePath(kPreferenceFileName); }
  PreferencesRepair repairFor(std::shared_ptr<PreferenceStore> store) {
    return PreferencesRepair(store, [h = homeDir()]() -> QCoro::Task<QString> { co_return h; });
  }
  // Runs the repair; true when it ended by calling the exit action.
  bool runRepair(std::shared_ptr<PreferenceStore> store) {
    bool exited = false;
    auto probe = startProbe(repairFor(store).run([&]() -> QCoro::Task<void> {
      exited = true;
      co_return;
    }));
    EXPECT_TRUE(spinUntil([&] { return probe.done(); }));
    return exited;
  }
  // The preferences a fresh start loads, or null when it cannot.
  std::shared_ptr<Preferences> loadFile() {
    PreferenceFileComponent component([this] { return homeDir(); });
    auto probe = startProbe(loadPreferences(component, time));
    EXPECT_TRUE(spinUntil([&] { return probe.done(); }));
    return probe.done() ? probe.value() : nullptr;
  }
};

TEST_F(PreferenceStoreTest, LoadWithinTheLimitAndTheMarkerRoundTrip) {
  PreferenceFileComponent component([this] { return homeDir(); });
  auto store = std::make_shared<PreferenceStore>(component, time);
  auto prefs = QCoro::waitFor(store->preferences());
  ASSERT_TRUE(prefs) << "no file yet: empty preferences";
  EXPECT_EQ(prefs->getBool(kSecureStorageInstallMarker), std::nullopt);
  QCoro::waitFor(prefs->setBool(kSecureStorageInstallMarker, true));
  EXPECT_EQ(QCoro::waitFor(component.getInstance()), prefs) << "loaded once; later calls get the same object";
  EXPECT_EQ(loadFile()->getBool(kSecureStorageInstallMarker), true);
  EXPECT_FALSE(runRepair(store)) << "loaded preferences: the repair stops at once";
  EXPECT_EQ(loggedCount("PREFS"), 0u);
}

TEST_F(PreferenceStoreTest, NineSecondsIsInTimeTenIsNot) {
  for (auto delay : {9s, 10s}) {
    shell::viewerLogBuffer().clear();
    ManualComponent component;
    auto probe = startProbe(loadPreferences(component, time));
    time.advance(delay - 1ms);
    EXPECT_FALSE(probe.done());
    if (delay == 9s) component.answer.complete(std::make_shared<Preferences>(prefsPath(), records::Json::object()));
    time.advance(1ms);
    ASSERT_TRUE(spinUntil([&] { return probe.done(); }));
    EXPECT_EQ(probe.value() != nullptr, delay == 9s);
    EXPECT_EQ(loggedCount("[WARNING] [SHARED_PREFS] Getting the preferences object timed out after 10000 ms"),
              delay == 9s ? 0u : 1u);
    EXPECT_EQ(loggedCount("[WARNING] [SHARED_PREFS] Getting the preferences object failed: "), delay == 9s ? 0u : 1u);
  }
}

// The time-out path: preferences that never load, over a preference file that is
// there. The file goes, a fresh one keeps the install marker, and the app quits.
TEST_F(PreferenceStoreTest, TimedOutLoadReplacesTheFileButKeepsTheInstallMarker) {
  qirvo::test::writeFile(prefsPath().toStdString(), R"({"secure_storage_install_marker":true,"junk":"x"})");
  ManualComponent never;
  auto store = std::make_shared<PreferenceStore>(never, time);
  bool exited = false;
  auto probe = startProbe(repairFor(store).run([&]() -> QCoro::Task<void> {
    exited = true;
    co_return;
  }));
  time.advance(10s);
  ASSERT_TRUE(spinUntil([&] { return probe.done(); }));
  EXPECT_TRUE(exited);
  EXPECT_TRUE(logged("[WARNING] [PREF] Preferences are corrupted, cleaning them up automatically"));
  EXPECT_TRUE(logged("[INFO] [PREF] Deleted corrupted preferences file"));
  EXPECT_EQ(qirvo::test::readFile(prefsPath().toStdString()), R"({"secure_storage_install_marker":true})");
  EXPECT_EQ(loadFile()->getBool(kSecureStorageInstallMarker), true) << "the next start keeps the secure store";
}

TEST_F(PreferenceStoreTest, DamagedFileIsReplacedAndMissingFileIsLeftMissing) {
  qirvo::test::writeFile(prefsPath().toStdString(), "{damaged");
  PreferenceFileComponent damaged([this] { return homeDir(); });
  EXPECT_TRUE(runRepair(std::make_shared<PreferenceStore>(damaged, time)));
  EXPECT_EQ(loadFile()->getBool(kSecureStorageInstallMarker), true);

  // No file and the component still failed: nothing to delete, and no marker
  // is invented, so a genuine first run still clears the secure store.
  QFile::remove(prefsPath());
  shell::viewerLogBuffer().clear();
  ManualComponent failing;
  failing.answer.completeError(std::runtime_error("platform refused"));
  EXPECT_TRUE(runRepair(std::make_shared<PreferenceStore>(failing, time)));
  EXPECT_TRUE(logged("[WARNING] [SHARED_PREFS] Getting the preferences object failed: platform refused"));
  EXPECT_TRUE(logged("[WARNING] [PREF] Preferences are corrupted, cleaning them up automatically"));
  EXPECT_EQ(loggedCount("Deleted"), 0u);
  EXPECT_FALSE(QFile::exists(prefsPath()));
}

// Anything other than a plain file at the preference path (a directory, with or
// without content, a link to one) cannot be deleted like a file: it is moved aside
// whole, so the next start loads fresh preferences instead of quitting again.
TEST_F(PreferenceStoreTest, WhateverStandsInTheWayIsMovedAsideAndTheNextStartLoads) {
  struct Row {
    const char* name;
    std::function<void()> arrange;
  };
  const QString elsewhere = QDir(homeDir()).filePath("elsewhere");
  const std::vector<Row> rows = {
      {"empty directory", [&] { QDir().mkpath(prefsPath()); }},
      {"directory with content",
       [&] {
         QDir().mkpath(prefsPath() + "/inner");
         qirvo::test::writeFile((prefsPath() + "/inner/keep.txt").toStdString(), "kept");
       }},
      {"link to a directory",
       [&] {
         QDir().mkpath(elsewhere);
         ASSERT_TRUE(QFile::link(elsewhere, prefsPath()));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QDir(homeDir()).removeRecursively();
    QDir().mkpath(homeDir());
    shell::viewerLogBuffer().clear();
    row.arrange();
    PreferenceFileComponent blocked([this] { return homeDir(); });
    EXPECT_TRUE(runRepair(std::make_shared<PreferenceStore>(blocked, time))) << "the repair ends in the exit";
    EXPECT_EQ(loggedCount("[ERROR] [PREF]"), 0u);
    EXPECT_EQ(loggedCount("[INFO] [PREF] Moved what stood at the preferences path aside to "), 1u);

    std::shared_ptr<Preferences> next = loadFile();
    ASSERT_TRUE(next) << "the next start loads";
    EXPECT_EQ(next->getBool(kSecureStorageInstallMarker), true);

    const QStringList aside = QDir(homeDir()).entryList({QString(kPreferenceFileName) + ".corrupt.*"},
                                                        QDir::AllEntries | QDir::System | QDir::Hidden);
    ASSERT_EQ(aside.size(), 1) << "kept, not deleted";
    if (std::string(row.name) == "directory with content") {
      EXPECT_EQ(qirvo::test::readFile(QDir(homeDir()).filePath(aside[0] + "/inner/keep.txt").toStdString()), "kept");
    }
    if (std::string(row.name) == "link to a directory") {
      EXPECT_TRUE(QDir(elsewhere).exists()) << "the link's target stays";
    }
  }
}

// Writes off the UI thread: the first write is held until the test lets it go.
struct GatedWriter {
  QSemaphore gate;
  std::mutex mutex;
  std::vector<bool> written;
  std::vector<QThread*> threads;
  std::atomic<int> calls{0};
  Preferences::Writer writer() {
    return [this](const QString& path, const records::Json& values) {
      // The bound only keeps a write made on the UI thread from hanging the test.
      if (calls++ == 0) gate.tryAcquire(1, 3000);
      {
        std::lock_guard lock(mutex);
        written.push_back(values.value("k", false));
        threads.push_back(QThread::currentThread());
      }
      writePreferenceFile(path, values);
    };
  }
};

TEST_F(PreferenceStoreTest, SetBoolUpdatesMemoryAtOnceAndWritesOnAWorkerInOrder) {
  GatedWriter files;
  auto prefs = std::make_shared<Preferences>(prefsPath(), records::Json::object(), files.writer());
  auto first = prefs->setBool("k", true);
  EXPECT_EQ(prefs->getBool("k"), true) << "in memory at once";
  EXPECT_FALSE(first.isReady()) << "the UI thread does not wait for the file";
  auto second = prefs->setBool("k", false);
  auto third = prefs->setBool("k", true);
  EXPECT_EQ(prefs->getBool("k"), true);
  files.gate.release();
  QCoro::waitFor(std::move(third));
  QCoro::waitFor(std::move(second));
  QCoro::waitFor(std::move(first));
  {
    std::lock_guard lock(files.mutex);
    EXPECT_EQ(files.written, (std::vector<bool>{true, false, true})) << "a later write never lands first";
    for (QThread* t : files.threads) EXPECT_NE(t, QThread::currentThread());
  }
  EXPECT_EQ(loadFile()->getBool("k"), true);

  // A write that fails reaches the caller that awaits it.
  auto failing = std::make_shared<Preferences>(prefsPath(), records::Json::object(),
                                               [](const QString&, const records::Json&) {
                                                 throw std::runtime_error("disk full");
                                               });
  auto refused = startProbe(failing->setBool("k", false));
  ASSERT_TRUE(spinUntil([&] { return refused.done(); }));
  EXPECT_TRUE(refused.failed<std::runtime_error>());
  EXPECT_EQ(failing->getBool("k"), false);
}

}  // namespace
}  // namespace qirvo::state
