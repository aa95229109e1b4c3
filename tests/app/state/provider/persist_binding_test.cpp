/*
 * Drives a notifier whose state is bound to one stored entry, with a fake backend that parks reads
 * until the test lets them go, so each test decides when loading ends. Building the store creates
 * the binding and returns the default at once; the finished read then replaces the state, and
 * later changes come back as writes. The tests share the globals for storage and clock, so a fresh
 * storage must be assigned before the provider is first read.
 */
#include <coroutine>
#include <map>

#include <QCoroTask>
#include <gtest/gtest.h>

#include "app/state/provider/persist_binding.h"
#include "app/state/records/record.h"

namespace qirvo::state {
namespace {

struct Settings {
  std::string theme = "light";
  std::int64_t port = 7890;
  QIRVO_RECORD(Settings, theme, port)
};

// Storage whose reads wait until the test releases them.
class FakeStorage : public PersistBackend {
 public:
  std::map<std::string, PersistedEntry> entries;
  std::vector<std::pair<std::string, std::string>> writes;
  std::vector<std::string> removals;
  std::vector<std::coroutine_handle<>> pendingReads;

  // Always suspends and leaves its handle in the storage's list. It holds a bare pointer, so the
  // storage must outlive any read still parked.
  struct Hold {
    FakeStorage* s;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { s->pendingReads.push_back(h); }
    void await_resume() const noexcept {}
  };
  void releaseReads() {
    // The list is emptied before anything resumes: a resumed coroutine may start another read, and
    // appending to the vector being walked would break the loop.
    auto r = std::move(pendingReads);
    pendingReads.clear();
    for (auto h : r) h.resume();
  }
  QCoro::Task<std::optional<PersistedEntry>> readEntry(std::string key) override {
    // The lookup comes after this wait, so it sees the entries as they are at release, not at the
    // call.
    co_await Hold{this};
    auto it = entries.find(key);
    if (it == entries.end()) co_return std::nullopt;
    co_return it->second;
  }
  // A QCoro task runs eagerly, so the write is on record before the caller gets the task back and
  // tests can check it at once.
  QCoro::Task<void> write(std::string key, std::string value) override {
    writes.emplace_back(key, value);
    entries[key] = PersistedEntry{value, std::nullopt, std::nullopt};
    co_return;
  }
  QCoro::Task<void> remove(std::string key) override {
    removals.push_back(key);
    entries.erase(key);
    co_return;
  }
};

std::shared_ptr<FakeStorage> storage;
// A fixed clock handed to the binding, so expiry cases are offsets from it and never depend on the
// real time.
QDateTime fakeNow = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);

class SettingsStore : public Notifier<Settings> {
 public:
  Settings build() override {
    binding = bindPersistence(
        *this, &ref().container(), storage, "config", [](const Settings& s) { return s.toJson().dump(); },
        [](const std::string& text) { return Settings::fromJson(records::Json::parse(text)); }, [] { return fakeNow; });
    return Settings{};
  }
  void setPort(std::int64_t p) { setState(state().with(&Settings::port, p)); }
  std::shared_ptr<PersistBinding<Settings>> binding;
};
// Kept alive because the tests only read it; no listener holds the state while a read is parked.
const NotifierProvider<SettingsStore> settingsProvider{"settingsProvider", Lifetime::keepAlive};

TEST(PersistBinding, ReadsStoredValueThenWritesEveryChange) {
  storage = std::make_shared<FakeStorage>();
  storage->entries["config"] = {R"({"theme":"dark","port":1080})", std::nullopt, std::nullopt};
  ProviderContainer c;
  EXPECT_EQ(c.read(settingsProvider), Settings{}) << "the default until the read finishes";
  auto binding = c.readNotifier(settingsProvider)->binding;
  EXPECT_FALSE(binding->loaded());
  // Taken while the read is still parked, then awaited after the release.
  auto loaded = binding->whenLoaded();
  storage->releaseReads();
  QCoro::waitFor(std::move(loaded));
  EXPECT_EQ(c.read(settingsProvider), (Settings{.theme = "dark", .port = 1080}));
  EXPECT_TRUE(storage->writes.empty()) << "the value just read is not written back";

  c.readNotifier(settingsProvider)->setPort(9000);
  c.readNotifier(settingsProvider)->setPort(9000);  // equal: no second write
  // Going from 1080 to 9000 writes once. The stored theme survives because the setter replaces
  // just the port.
  ASSERT_EQ(storage->writes.size(), 1u);
  EXPECT_EQ(storage->writes[0].second, R"({"theme":"dark","port":9000})");
}

TEST(PersistBinding, ExpiredOrDestroyMarkedEntriesAreDeletedAndBadOnesReported) {
  struct Case {
    PersistedEntry entry;
    bool deleted;
    bool reported;
  };
  // In order: expired a second ago, marked for deletion without an expiry, undecodable but left in
  // storage, and valid for another minute. Only the last one supplies the port, 1; the others
  // leave the default 7890.
  const std::vector<Case> cases = {
      {{R"({"port":1})", std::nullopt, fakeNow.addSecs(-1)}, true, false},
      {{R"({"port":1})", std::string("marker"), std::nullopt}, true, false},
      {{R"({"port":"x"})", std::nullopt, std::nullopt}, false, true},
      {{R"({"port":1})", std::nullopt, fakeNow.addSecs(60)}, false, false},
  };
  for (const auto& tc : cases) {
    storage = std::make_shared<FakeStorage>();
    storage->entries["config"] = tc.entry;
    ProviderContainer c;
    std::vector<std::string> reported;
    c.setErrorHandler([&](std::exception_ptr, const std::string& where) { reported.push_back(where); });
    c.read(settingsProvider);
    storage->releaseReads();
    EXPECT_EQ(!storage->removals.empty(), tc.deleted) << tc.entry.value;
    EXPECT_EQ(!reported.empty(), tc.reported) << tc.entry.value;
    const bool used = !tc.deleted && !tc.reported;
    EXPECT_EQ(c.read(settingsProvider).port, used ? 1 : 7890) << tc.entry.value;
  }
}

TEST(PersistBinding, AReadThatEndsAfterItsContainerIsGoneTouchesNothing) {
  storage = std::make_shared<FakeStorage>();
  storage->entries["config"] = {R"({"port":"x"})", std::nullopt, std::nullopt};  // fails to decode
  int reported = 0;
  std::shared_ptr<PersistBinding<Settings>> binding;
  {
    ProviderContainer c;
    c.setErrorHandler([&](std::exception_ptr, const std::string&) { ++reported; });
    c.read(settingsProvider);
    binding = c.readNotifier(settingsProvider)->binding;
  }
  storage->releaseReads();  // the container that would hear of the failure is gone
  EXPECT_EQ(reported, 0);
  // Loaded means that the read has ended, even when no value could be taken from it.
  EXPECT_TRUE(binding->loaded());
}

}  // namespace
}  // namespace qirvo::state
