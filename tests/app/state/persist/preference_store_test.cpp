#include "app/state/persist/preference_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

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
  std::shared_ptr<Preferences> loadFile() { return QCoro::waitFor(PreferenceFileComponent([this] { return homeDir(); }).getInstance()); }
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

TEST_F(PreferenceStoreTest, AFileThatCannotBeDeletedIsLoggedAndTheAppQuitsAllTheSame) {
  // The "file" is a non-empty directory, which QFile cannot remove.
  QDir().mkpath(prefsPath() + "/inner");
  ManualComponent failing;
  failing.answer.completeError(std::runtime_error("unreadable"));
  EXPECT_TRUE(runRepair(std::make_shared<PreferenceStore>(failing, time)));
  EXPECT_EQ(loggedCount("[ERROR] [PREF] Failed to delete preferences: "), 1u);
}

}  // namespace
}  // namespace qirvo::state
