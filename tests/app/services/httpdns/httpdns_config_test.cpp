// The HTTPDNS configuration on its way into the native library: the apply
// against the test build and doubles, the stored text, and the cold-start step
// for each thing the store can hold.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <stdexcept>

#include "app/services/httpdns/httpdns_cold_start.h"
#include "app/services/httpdns/httpdns_config_store.h"
#include "app/state/persist/persist_providers.h"
#include "app/state/persist/secure_storage.h"
#include "app/state/provider/state_error.h"
#include "tests/app/config/wait_task.h"
#include "tests/app/state/persist/fake_secure_host.h"

namespace qirvo::services {
namespace {

using config::test::waitOrThrow;

constexpr const char* kVectorSecret = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
// A resolver set the test build accepts without sending anything: one UDP
// server on a loopback port nobody listens on.
constexpr const char* kConfig =
    R"({"enabled":true,"version":1,"root":"a","nodes":[{"id":"a","kind":"transport","uri":"udp://127.0.0.1:9"}]})";

struct Lines {
  std::vector<QString> all;
  bool offTheEventLoop = false;  // a line was logged on another thread
  VuvaDarLogSink sink() {
    return [this](VuvaDarLogLevel level, const QString& tag, const QString& message) {
      if (QThread::currentThread() != QCoreApplication::instance()->thread()) offTheEventLoop = true;
      const char* name = level == VuvaDarLogLevel::info ? "info" : level == VuvaDarLogLevel::warning ? "warn" : "error";
      all.push_back(QString::fromLatin1(name) + " " + tag + " / " + message);
    };
  }
  // The lines of these tags only, in order.
  std::vector<QString> of(std::initializer_list<const char*> tags) const {
    std::vector<QString> out;
    for (const auto& l : all)
      for (const char* t : tags)
        if (l.section(' ', 1, 1) == t) out.push_back(l);
    return out;
  }
};

class HttpdnsConfig : public ::testing::Test {
 protected:
  void TearDown() override {
    if (service) service->dispose();
    qunsetenv(kVuvaDarPathVariable);
    setBridgeSecretForTesting(std::nullopt);
  }
  void start(const char* library) {
    setBridgeSecretForTesting(kVectorSecret);
    qputenv(kVuvaDarPathVariable, library);
    service = std::static_pointer_cast<VuvaDarService>(waitOrThrow(VuvaDarService::initialize(lines.sink())));
    lines.all.clear();
  }
  // What the library reports as its HTTPDNS state.
  bool libraryHttpdnsOn() const {
    const QString status = service->decryptPayload(service->bindings()->take(service->bindings()->get_httpdns_status()));
    return status.startsWith(R"({"enabled":true)");
  }

  Lines lines;
  std::shared_ptr<VuvaDarService> service;
};

TEST_F(HttpdnsConfig, TheLibraryTakesAConfigurationRefusesAFaultyOneAndTurnsOffForTheEmptyText) {
  start(CORVEL_TESTING_LIBRARY);
  ASSERT_TRUE(service->supportsHttpdnsConfig());
  auto applied = waitOrThrow(service->applyHttpdnsConfig(kConfig));
  ASSERT_TRUE(applied);
  EXPECT_TRUE(applied->ok);
  EXPECT_TRUE(libraryHttpdnsOn());

  // A refused configuration leaves the working one in force.
  const auto refused = waitOrThrow(service->applyHttpdnsConfig(R"({"enabled":true,"root":"token=abc)"));
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  EXPECT_TRUE(refused->error && refused->error->startsWith("config parse failed: "));
  EXPECT_TRUE(libraryHttpdnsOn());

  EXPECT_TRUE(waitOrThrow(service->applyHttpdnsConfig(""))->ok);
  EXPECT_FALSE(libraryHttpdnsOn());
  const auto logged = lines.of({"VuvaDar"});
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0], "info VuvaDar / HTTPDNS config applied");
  EXPECT_TRUE(logged[1].startsWith("warn VuvaDar / HTTPDNS config failed: ")) << logged[1].toStdString();
  EXPECT_EQ(logged[2], "info VuvaDar / HTTPDNS config applied");

  EXPECT_FALSE(lines.offTheEventLoop);

  service->dispose();
  EXPECT_THROW(waitOrThrow(service->applyHttpdnsConfig(kConfig)), state::StateError);
}

TEST_F(HttpdnsConfig, TheEventLoopRunsWhileTheLibrarySwitches) {
  // The double's switch waits inside the library until it is released.
  start(DOUBLE_BLOCKING_HTTPDNS);
  void* library = dlopen(DOUBLE_BLOCKING_HTTPDNS, RTLD_NOW);  // the service's own, already loaded
  ASSERT_TRUE(library);
  const auto state = reinterpret_cast<int (*)()>(dlsym(library, "double_httpdns_state"));
  const auto release = reinterpret_cast<void (*)()>(dlsym(library, "double_httpdns_release"));
  ASSERT_TRUE(state && release);

  auto applying = config::test::captureTask(service->applyHttpdnsConfig(kConfig));
  ASSERT_TRUE(QTest::qWaitFor([&] { return (state() & 1) != 0; }, 20000));
  // An event posted now is handled while the switch still waits.
  std::optional<bool> handledWhileSwitching;
  QObject receiver;
  QMetaObject::invokeMethod(&receiver, [&] { handledWhileSwitching = (state() & 2) != 0; }, Qt::QueuedConnection);
  EXPECT_TRUE(QTest::qWaitFor([&] { return handledWhileSwitching.has_value(); }, 20000));
  EXPECT_EQ(handledWhileSwitching, true) << "the switch held the event loop";
  release();
  // The double's answer does not open: the failure comes back to the caller.
  const auto outcome = QCoro::waitFor(std::move(applying));
  ASSERT_TRUE(outcome.error);
  try {
    std::rethrow_exception(outcome.error);
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "codec: ciphertext too short (0 bytes)");
  }
}

TEST_F(HttpdnsConfig, WithoutTheExportNothingIsAppliedAndTheColdStartReadsNothing) {
  start(DOUBLE_NO_BRIDGE_EXPORT);
  EXPECT_FALSE(service->supportsHttpdnsConfig());
  EXPECT_EQ(waitOrThrow(service->applyHttpdnsConfig(kConfig)), std::nullopt);

  platform::Messenger messenger;
  test::FakeSecureHost host(messenger);
  host.store[kHttpdnsConfigKey] = kConfig;
  auto store = std::make_shared<HttpdnsConfigStore>(std::make_shared<state::SecureStorage>(messenger));
  waitOrThrow(preloadHttpdnsForColdStart(service, std::make_shared<HttpdnsConfigRepository>(store, lines.sink()),
                                         lines.sink()));
  EXPECT_TRUE(host.calls.empty());
  EXPECT_TRUE(lines.all.empty());
}

// A store whose reads fail outright.
class FailingStore : public HttpdnsConfigStore {
 public:
  QCoro::Task<std::optional<QString>> read() override {
    throw std::runtime_error("keychain locked");
    co_return std::nullopt;
  }
  QCoro::Task<void> save(QString) override {
    throw std::runtime_error("keychain locked");
    co_return;
  }
};

TEST_F(HttpdnsConfig, TheColdStartAppliesOnlyAStoredNonEmptyText) {
  start(CORVEL_TESTING_LIBRARY);
  platform::Messenger messenger;
  test::FakeSecureHost host(messenger);
  auto secure = std::make_shared<state::SecureStorage>(messenger);
  const struct {
    const char* name;
    std::optional<std::string> stored;  // none: nothing stored
    int failingReads;                   // of the secure store's host
    bool failingStore;                  // the store itself throws
    std::vector<QString> lines;
    bool on;
  } cases[] = {
      {"nothing stored", std::nullopt, 0, false, {"info HTTPDNS / 使用内置默认配置"}, false},
      {"empty text", "", 0, false, {"info HTTPDNS / 从 SecureStorage 加载配置"}, false},
      {"a configuration",
       kConfig,
       0,
       false,
       {"info HTTPDNS / 从 SecureStorage 加载配置", "info VuvaDar / HTTPDNS config applied",
        "info INIT / HTTPDNS cold-start config applied"},
       true},
      // The secure store reports its own failures as nothing stored.
      {"host read fails", kConfig, 1, false, {"info HTTPDNS / 使用内置默认配置"}, false},
      {"store read fails",
       kConfig,
       0,
       true,
       {"info HTTPDNS / 读取配置失败: keychain locked", "info HTTPDNS / 使用内置默认配置"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(waitOrThrow(service->applyHttpdnsConfig(""))->ok);
    lines.all.clear();
    host.store.erase(kHttpdnsConfigKey);
    if (c.stored) host.store[kHttpdnsConfigKey] = *c.stored;
    host.failNext["read"] = c.failingReads;
    std::shared_ptr<HttpdnsConfigStore> store =
        c.failingStore ? std::make_shared<FailingStore>() : std::make_shared<HttpdnsConfigStore>(secure);
    waitOrThrow(preloadHttpdnsForColdStart(service, std::make_shared<HttpdnsConfigRepository>(store, lines.sink()),
                                           lines.sink()));
    EXPECT_EQ(lines.of({"HTTPDNS", "VuvaDar", "INIT"}), c.lines);
    EXPECT_EQ(libraryHttpdnsOn(), c.on);
  }
}

TEST_F(HttpdnsConfig, AColdStartFailureIsLoggedAndStartUpGoesOn) {
  // The double answers the configuration with a text that does not open.
  start(DOUBLE_BRIDGE_ON);
  ASSERT_TRUE(service->supportsHttpdnsConfig());
  platform::Messenger messenger;
  test::FakeSecureHost host(messenger);
  host.store[kHttpdnsConfigKey] = kConfig;
  auto store = std::make_shared<HttpdnsConfigStore>(std::make_shared<state::SecureStorage>(messenger));
  waitOrThrow(preloadHttpdnsForColdStart(service, std::make_shared<HttpdnsConfigRepository>(store, lines.sink()),
                                         lines.sink()));
  EXPECT_EQ(lines.of({"INIT"}),
            std::vector<QString>{"info INIT / HTTPDNS cold-start preload failed: codec: ciphertext too short (0 bytes)"});

  // A configuration the library refuses is no cold-start success.
  lines.all.clear();
  service->dispose();
  start(CORVEL_TESTING_LIBRARY);
  host.store[kHttpdnsConfigKey] = R"({"enabled":true})";
  waitOrThrow(preloadHttpdnsForColdStart(service, std::make_shared<HttpdnsConfigRepository>(store, lines.sink()),
                                         lines.sink()));
  const auto logged = lines.of({"VuvaDar", "INIT"});
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].startsWith("warn VuvaDar / HTTPDNS config failed: ")) << logged[0].toStdString();
}

TEST(HttpdnsConfigRepository, TheContainersRepositoryUsesItsSecureStore) {
  platform::Messenger messenger;
  test::FakeSecureHost host(messenger);
  host.store[kHttpdnsConfigKey] = kConfig;
  state::ProviderContainer container(
      {state::secureStorageProvider.overrideWithValue(std::make_shared<state::SecureStorage>(messenger))});
  const auto repository = container.read(httpdnsConfigRepositoryProvider);
  EXPECT_EQ(repository, container.read(httpdnsConfigRepositoryProvider));
  EXPECT_EQ(waitOrThrow(repository->loadForColdStart()), kConfig);
}

TEST(HttpdnsConfigRepository, SavesEveryRemoteTextAndSwallowsAFailedWrite) {
  platform::Messenger messenger;
  test::FakeSecureHost host(messenger);
  Lines lines;
  HttpdnsConfigRepository repository(std::make_shared<HttpdnsConfigStore>(std::make_shared<state::SecureStorage>(messenger)),
                                     lines.sink());
  waitOrThrow(repository.saveRemote(kConfig));
  EXPECT_EQ(host.store.at(kHttpdnsConfigKey), kConfig);
  // HTTPDNS switched off remotely: "" is stored, so the next start applies nothing.
  waitOrThrow(repository.saveRemote(""));
  EXPECT_EQ(host.store.at(kHttpdnsConfigKey), "");
  EXPECT_EQ(waitOrThrow(repository.loadForColdStart()), "");
  lines.all.clear();

  host.failNext["write"] = 1;
  waitOrThrow(repository.saveRemote(kConfig));
  HttpdnsConfigRepository failing(std::make_shared<FailingStore>(), lines.sink());
  waitOrThrow(failing.saveRemote(kConfig));
  EXPECT_EQ(lines.of({"HTTPDNS"}), (std::vector<QString>{"info HTTPDNS / 保存配置失败: the secure store did not keep the value",
                                                          "info HTTPDNS / 从远程更新配置并保存",
                                                          "info HTTPDNS / 保存配置失败: keychain locked",
                                                          "info HTTPDNS / 从远程更新配置并保存"}));
  EXPECT_EQ(host.store.at(kHttpdnsConfigKey), "");
}

}  // namespace
}  // namespace qirvo::services
