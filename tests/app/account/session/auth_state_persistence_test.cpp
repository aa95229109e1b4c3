// The persistence of asynchronous notifiers over a scripted secure store: the
// first read against changes made meanwhile (on the auth state), then what
// each kind of state does to the stored value (on a small notifier).
#include <gtest/gtest.h>

#include "app/account/session/auth_state_notifier.h"
#include "app/state/models/runtime_app_state.h"
#include "app/state/persist/persist_providers.h"
#include "app/state/persist/persist_storage.h"
#include "app/state/provider/async_persist_binding.h"
#include "tests/app/account/session/held_store.h"
#include "tests/app/config/wait_task.h"
#include "tests/app/state/persist/fake_secure_host.h"
#include "tests/support/async_probe.h"

namespace qirvo::account {
namespace {

using config::test::waitOrThrow;
using qirvo::test::spinUntil;

// Drives two persisted notifiers against one scripted store: the auth state, whose first read is
// held back so that changes can be made before its answer, and a small int notifier whose states
// are put by hand. A test that needs a stored entry places it in host.store before the notifier is
// first read, then checks the value in memory together with the calls the store received. Writes
// go out asynchronously, so settle() stands between a change and a check on those calls.
const std::string kAuthKey = "qirvo_persist.auth_state";
const std::string kCountKey = "qirvo_persist.count";

class Count : public state::PersistedAsyncNotifier<int> {
 public:
  QCoro::Task<int> build() override {
    auto storage = ref().read(state::persistStorageProvider);
    // The name "count" reaches the store as kCountKey, prefix included. The last argument is the
    // fallback: build() yields -1 when nothing is stored.
    auto start = bindPersistence(
        storage, "count", [](const int& v) { return std::to_string(v); },
        [](const std::string& s) { return std::stoi(s); }, storage->nowFunction(), -1);
    const int first = co_await std::move(start);
    co_return first;
  }
  // Lets a test set any kind of state, loading and error included, from outside the notifier.
  void put(state::AsyncValue<int> v) { setState(std::move(v)); }
};
const state::AsyncNotifierProvider<Count> countProvider{"countProvider", state::Lifetime::keepAlive};

class AsyncPersistenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        state::hostMessengerProvider.overrideWithValue(&messenger),
        state::runtimeAppStateProvider.overrideWith(
            [] { return std::make_shared<state::RuntimeAppState>(state::AppState{}); })});
    // Only the place of an error is kept, which is enough to tell which persisted state it came
    // from.
    container->setErrorHandler([this](std::exception_ptr, const std::string& where) { reported.push_back(where); });
  }
  // Reads an unrelated key and waits for the answer. The store's queue sends one call at a time,
  // so calls queued before this one have been answered by then.
  void settle() { QCoro::waitFor(container->read(state::secureStorageProvider)->read("settle")); }
  // Gives the payloads in the order written, taken out of their stored entries, so a test compares
  // with a bare "5" and not with the encoded form.
  std::vector<std::string> writesTo(const std::string& key) const {
    std::vector<std::string> out;
    for (const auto& c : host.calls)
      if (c.method == "write" && c.arguments.value("key").toString().toStdString() == key)
        out.push_back(state::PersistStorage::decodeEntry(c.arguments.value("value").toString().toStdString())->value);
    return out;
  }
  int callsOf(const QString& method, const std::string& key) const {
    int n = 0;
    for (const auto& c : host.calls)
      n += c.method == method && c.arguments.value("key").toString().toStdString() == key;
    return n;
  }
  // Starts the auth state's first read with the store's answers held.
  AuthStateNotifier& startHeld() {
    // The notifier is first read inside the callback, after the hold is set. On return its read
    // has been sent and is still unanswered, so a change made now falls before the first answer.
    EXPECT_TRUE(test::holdFirstReadOf(host, kAuthKey, [&] { container->read(authStateProvider); }));
    return *container->readNotifier(authStateProvider);
  }
  // The session once the first read has finished (a change made meanwhile
  // shows before that).
  AuthState loaded() {
    host.releaseHeld();
    // Releasing the answer doesn't finish the load at once; the notifier still has to take it in.
    // The settle() after it lets a write caused by the load go out too.
    EXPECT_TRUE(spinUntil([&] { return container->readNotifier(authStateProvider)->persistenceLoaded(); }));
    settle();
    const auto value = container->read(authStateProvider);
    EXPECT_FALSE(value.isLoading());
    return value.valueOrNull() ? *value.valueOrNull() : AuthState{};
  }

  // The host is built on it and the container's override holds its address, so it is declared
  // before both and destroyed after them.
  platform::Messenger messenger;
  qirvo::test::FakeSecureHost host{messenger};
  std::unique_ptr<state::ProviderContainer> container;
  std::vector<std::string> reported;
  // The two sessions differ in user and token, so a comparison shows which of them won.
  const AuthState stored{.userId = "u1", .appToken = "stored", .expiresAt = 1900000000, .userInfo = std::nullopt};
  const AuthState changed{.userId = "u2", .appToken = "changed", .expiresAt = 0, .userInfo = std::nullopt};
};

// The change is set while the read is unanswered. The entry that then arrives replaces it in
// memory, and the change must not reach the store, where it would overwrite that entry.
TEST_F(AsyncPersistenceTest, AStoredSessionBeatsAChangeMadeDuringTheRead) {
  host.store[kAuthKey] = state::PersistStorage::encodeEntry(AuthStateNotifier::encode(stored));
  startHeld().updateState(changed);
  EXPECT_EQ(loaded(), stored);
  EXPECT_TRUE(writesTo(kAuthKey).empty());
}

// Both updates fall before the first answer, so the first of them must never be written: one
// write, holding the second.
TEST_F(AsyncPersistenceTest, WithNothingStoredTheLatestChangeIsWrittenOnce) {
  AuthStateNotifier& n = startHeld();
  n.updateState(stored);
  n.updateState(changed);
  EXPECT_EQ(loaded(), changed);
  EXPECT_EQ(writesTo(kAuthKey), std::vector<std::string>{AuthStateNotifier::encode(changed)});
  n.updateState(changed);
  settle();
  EXPECT_EQ(writesTo(kAuthKey).size(), 1u) << "an equal session writes nothing";
}

TEST_F(AsyncPersistenceTest, AnUndecodableSessionIsReportedAndLeftStored) {
  // The entry itself is well formed, but the token is a number where a session has a string, so it
  // is the session's decoding that fails.
  host.store[kAuthKey] = state::PersistStorage::encodeEntry(R"({"appToken":7})");
  startHeld().updateState(changed);
  EXPECT_EQ(loaded(), changed) << "the session in memory is the change";
  EXPECT_EQ(reported, std::vector<std::string>{"persisted auth_state"});
  // The entry must stay as it was, neither overwritten by the change in memory nor deleted.
  EXPECT_EQ(host.store.at(kAuthKey), state::PersistStorage::encodeEntry(R"({"appToken":7})"));
  EXPECT_EQ(callsOf("delete", kAuthKey), 0);
}

TEST_F(AsyncPersistenceTest, DataIsWrittenLoadingWritesNothingAndAnErrorDeletes) {
  host.store[kCountKey] = state::PersistStorage::encodeEntry("4");
  EXPECT_EQ(waitOrThrow(countProvider.futureIn(*container)), 4);
  Count& n = *container->readNotifier(countProvider);
  n.put(state::AsyncValue<int>::data(5));
  settle();
  EXPECT_EQ(writesTo(kCountKey), std::vector<std::string>{"5"});
  n.put(state::AsyncValue<int>::loading());
  // A loading state made from data is tried as well as a bare one; neither may write the 5 again
  // or delete it.
  n.put(state::AsyncValue<int>::data(5).toLoading(true));
  settle();
  EXPECT_EQ(writesTo(kCountKey).size(), 1u);
  EXPECT_EQ(callsOf("delete", kCountKey), 0);
  // Unlike loading, an error removes the entry, so the old 5 can't come back at the next start.
  n.put(state::AsyncValue<int>::error(std::make_exception_ptr(std::runtime_error("x"))));
  settle();
  EXPECT_EQ(callsOf("delete", kCountKey), 1);
  EXPECT_FALSE(host.store.count(kCountKey));
  n.put(state::AsyncValue<int>::data(7));
  settle();
  settle();  // the held write goes out once the read after the delete is answered
  EXPECT_EQ(writesTo(kCountKey), (std::vector<std::string>{"5", "7"})) << "a value after the error is stored again";
  EXPECT_EQ(host.store.count(kCountKey), 1u);
}

// The fallback is a value in memory only: reading it must not write it to the store.
TEST_F(AsyncPersistenceTest, NothingStoredGivesTheFallback) {
  EXPECT_EQ(waitOrThrow(countProvider.futureIn(*container)), -1);
  EXPECT_EQ(waitOrThrow(authStateProvider.futureIn(*container)), AuthState{});
  settle();
  EXPECT_TRUE(writesTo(kAuthKey).empty());
  EXPECT_TRUE(writesTo(kCountKey).empty());
}

}  // namespace
}  // namespace qirvo::account
