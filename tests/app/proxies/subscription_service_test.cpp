// The subscription profile from the stand-in backend through the API client
// and the native library, kept in the persisted store.
#include <gtest/gtest.h>

#include "app/proxies/subscription/subscription_fetch_service.h"
#include "app/services/api/api_client.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/state/async/fake_time.h"
#include "app/state/stores/subscription_store.h"
#include "tests/app/config/wait_task.h"
#include "app/state/persist/persist_providers.h"
#include "tests/app/proxies/proxies_records.h"
#include "tests/app/state/persist/fake_secure_host.h"
#include "tests/support/async_probe.h"
#include "tools/standins/http/routed_http_server.h"

namespace qirvo::proxies {
namespace {

using config::test::waitOrThrow;
using qirvo::test::spinUntil;
using qirvo::test::startProbe;
using services::ApiClient;
using services::VuvaDarLogLevel;
using services::VuvaDarService;
using standins::HttpReply;
using standins::RoutedHttpServer;

constexpr const char* kVectorSecret = "000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0";
// The profile as it should look once the JSON escapes are decoded. The password gives the log
// check something to search for, and the flag makes the UTF-8 and UTF-16 lengths differ.
constexpr const char* kProfile = "proxies:\n- {name: jp, password: hunter2}\n# 🇯🇵";

HttpReply json(int status, std::string body) { return HttpReply(status, std::move(body), "application/json"); }

// Connects the real API client and native library to a local HTTP server, and the store to a fake
// secure host. Tests steer it through `reply`, `signedIn` and the client's credentials.
class SubscriptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::viewerLogBuffer().clear();
    // The bridge secret and the library path are process-wide, so they are set before the library
    // is initialized and undone in TearDown.
    services::setBridgeSecretForTesting(kVectorSecret);
    qputenv(services::kVuvaDarPathVariable, CORVEL_TESTING_LIBRARY);
    library = std::static_pointer_cast<VuvaDarService>(waitOrThrow(VuvaDarService::initialize([](auto, auto&, auto&) {})));
    // Keeps only lines tagged API, the ones in which a response body could show up.
    api = std::make_shared<ApiClient>(library, "QirvoVPN/0.17.5", [this](VuvaDarLogLevel, auto& tag, auto& msg) {
      if (tag == "API") apiLines.push_back(msg);
    });
    api->setAuth(QString::fromStdString(origin.url("")), "app-token");
    // Sealing of sensitive values is a global switch. Its previous state is remembered so TearDown
    // can put it back for other tests.
    wasSealing = shell::sensitiveEncryptEnabled();
    shell::setSensitiveEncryptEnabled(false);
    container = std::make_unique<state::ProviderContainer>(
        std::vector<state::Override>{state::hostMessengerProvider.overrideWithValue(&messenger)});
    // A fixed wall time lets a test compare the date of a fetched profile exactly.
    time.setWallTime(std::chrono::system_clock::time_point(std::chrono::seconds(1714552200)));
    SetUpRoute();
    // Both callbacks read the fixture when called, so a test can sign out or change the
    // credentials after the service is built.
    service = std::make_unique<StoreSubscriptionService>(
        *container, [this] { return getNodeProfile(*api); }, [this] { return signedIn; }, time);
  }
  // Goes from user to used: the service refers to the container and the client, and the client
  // holds the library. The global settings are undone once those are gone.
  void TearDown() override {
    service.reset();
    container.reset();
    shell::setSensitiveEncryptEnabled(wasSealing);
    api.reset();
    library.reset();
    qunsetenv(services::kVuvaDarPathVariable);
    services::setBridgeSecretForTesting(std::nullopt);
  }
  // The lines of the tag, without their time and level.
  QStringList subscriptionLines() const {
    QStringList out;
    for (const QString& line : shell::viewerLogBuffer().lines())
      if (const auto at = line.indexOf("[SUBSCRIPTION] "); at >= 0) out.push_back(line.mid(at));
    return out;
  }
  std::optional<Subscription> stored() { return container->read(state::subscriptionStoreProvider); }
  // The handler returns whatever `reply` holds when the request arrives, so tests can replace it
  // without registering the route again.
  void SetUpRoute() {
    origin.route("GET", "/nodes/profile", [this](const standins::HttpRequest&) { return reply; });
  }
  // `data` is pasted in as raw JSON: an object needs its braces, and "null" becomes a JSON null
  // rather than a string.
  void serveProfile(std::string data) {
    reply = json(200, R"({"success":true,"code":"OK","msg":"ok","data":)" + data + "}");
  }

  RoutedHttpServer origin;
  // Until a test sets a reply the server answers 500, so a fetch cannot succeed by accident.
  HttpReply reply = json(500, "");
  std::shared_ptr<VuvaDarService> library;
  std::shared_ptr<ApiClient> api;
  std::vector<QString> apiLines;
  bool wasSealing = false;
  bool signedIn = true;
  platform::Messenger messenger;
  qirvo::test::FakeSecureHost host{messenger};
  async::FakeTime time;
  std::unique_ptr<state::ProviderContainer> container;
  std::unique_ptr<StoreSubscriptionService> service;
};

TEST_F(SubscriptionTest, AFetchedProfileIsDatedMeasuredInUtf16AndNotStored) {
  // In the raw string \n is a JSON escape and not a line break; decoding it must give the text of
  // `kProfile`.
  serveProfile(R"({"user_id":"u1","profile":"proxies:\n- {name: jp, password: hunter2}\n# 🇯🇵"})");
  const auto got = waitOrThrow(service->fetchFromApi());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->id, "qirvo_subscription");
  EXPECT_EQ(got->label, "Qirvo");
  EXPECT_EQ(got->content, kProfile);
  ASSERT_TRUE(got->lastUpdateDate);
  EXPECT_FALSE(got->lastUpdateDate->isUtc()) << "a local time";
  // The fake clock's 1714552200 seconds, in microseconds: the date comes from the injected time
  // and not from the system clock.
  EXPECT_EQ(got->lastUpdateDate->microsecondsSinceEpoch(), 1714552200LL * 1000000);
  EXPECT_FALSE(stored()) << "the caller decides whether to save";

  const QString expectedLength = QString::number(QString::fromUtf8(kProfile).size());
  EXPECT_EQ(subscriptionLines(), (QStringList{"[SUBSCRIPTION] 正在从 API 获取订阅配置...",
                                              "[SUBSCRIPTION] 成功获取配置，长度: " + expectedLength}));
  // Everything but the flag is ASCII and has the same length in both encodings. The flag takes 8
  // bytes in UTF-8 and 4 units in UTF-16, so 51 bytes become a logged length of 47.
  EXPECT_EQ(expectedLength.toInt(), static_cast<int>(std::string(kProfile).size()) - 8 + 4) << "the flag is four UTF-16 units";
  const auto requests = origin.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer app-token");
  // The body is logged with its profile field replaced, so the password must be missing while the
  // redacted field is still there.
  for (const QString& line : apiLines) EXPECT_FALSE(line.contains("hunter2")) << line.toStdString();
  EXPECT_TRUE(std::any_of(apiLines.begin(), apiLines.end(),
                          [](const QString& l) { return l.contains(R"("profile":"<redacted>")"); }));
}

TEST_F(SubscriptionTest, FailuresGiveNoneAndKeepTheStore) {
  // Stores a known profile first, so each failing case can show that it neither replaced nor
  // removed it.
  waitOrThrow(service->save(test::subscription("kept")));
  const struct {
    const char* what;
    std::function<void()> setUp;
    std::optional<QString> logged;  // after "获取订阅失败: "
  } cases[] = {
      {"signed out", [this] { signedIn = false; }, std::nullopt},
      {"data null", [this] { serveProfile("null"); }, QString("ok")},
      {"refused", [this] { reply = json(200, R"({"success":false,"msg":"plan expired"})"); },
       QString("plan expired")},
      {"no credentials", [this] { api->clearAuth(); }, QString("未设置认证信息")},
  };
  for (const auto& c : cases) {
    // Cleared per case so that a line logged by an earlier failure cannot satisfy this one.
    shell::viewerLogBuffer().clear();
    const std::size_t sent = origin.requests().size();
    c.setUp();
    EXPECT_FALSE(waitOrThrow(service->fetchFromApi())) << c.what;
    EXPECT_EQ(stored()->content, "kept") << c.what;
    if (c.logged) {
      EXPECT_TRUE(subscriptionLines().contains("[SUBSCRIPTION] 获取订阅失败: " + *c.logged)) << c.what;
    } else {
      EXPECT_EQ(subscriptionLines(), QStringList{"[SUBSCRIPTION] 未登录，无法获取订阅"});
      EXPECT_EQ(origin.requests().size(), sent) << "nothing sent when signed out";
    }
    // Takes back what a case changed; otherwise being signed out in the first row would hide the
    // reasons of the later ones.
    signedIn = true;
    api->setAuth(QString::fromStdString(origin.url("")), "app-token");
  }
}

TEST_F(SubscriptionTest, AMissingProfileIsAnEmptyContent) {
  // An object without a profile field still counts as a fetched subscription, unlike a null
  // `data`, which gives none.
  serveProfile(R"({"user_id":"u1"})");
  const auto got = waitOrThrow(service->fetchFromApi());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->content, "");
}

TEST_F(SubscriptionTest, ATokenInvalidHookRunsFirstAndItsErrorPropagates) {
  reply = json(401, R"({"success":false,"code":"TOKEN_INVALID","msg":"expired"})");
  std::vector<std::string> order;
  // The co_return makes the lambda a coroutine, so the exception travels in the task and is thrown
  // where the hook is awaited.
  api->setOnTokenInvalid([&]() -> QCoro::Task<void> {
    order.push_back("hook");
    throw std::runtime_error("logout failed");
    co_return;
  });
  try {
    // The caller has to see the hook's own error; the fetch does not turn it into "none" as it
    // does with a refused request.
    waitOrThrow(service->fetchFromApi());
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "logout failed");
  }
  EXPECT_EQ(order, std::vector<std::string>{"hook"});
}

TEST_F(SubscriptionTest, ReadsWaitForTheStoresFirstLoad) {
  host.store["qirvo_persist.qirvo_subscription"] = state::PersistStorage::encodeEntry(
      R"({"id":"qirvo_subscription","content":"c","label":"Qirvo"})");
  // The first storage read is held, so both calls are caught waiting instead of reporting an empty
  // store.
  host.holdNext = 1;
  auto has = startProbe(service->hasLocal());
  auto local = startProbe(service->loadLocal());
  QCoreApplication::processEvents();
  EXPECT_FALSE(has.done());
  EXPECT_FALSE(local.done());
  host.releaseHeld();
  ASSERT_TRUE(spinUntil([&] { return has.done() && local.done(); }));
  EXPECT_TRUE(has.value());
  ASSERT_TRUE(local.value());
  EXPECT_EQ(local.value()->content, "c");
  EXPECT_TRUE(subscriptionLines().contains("[SUBSCRIPTION] 加载订阅配置成功，更新时间: null")) << "no date";

  // After the deletion both reads give nothing, although the entry had been loaded before.
  waitOrThrow(service->deleteSubscription());
  EXPECT_FALSE(waitOrThrow(service->hasLocal()));
  EXPECT_FALSE(waitOrThrow(service->loadLocal()));
  EXPECT_TRUE(subscriptionLines().contains("[SUBSCRIPTION] 删除订阅配置"));
}

TEST_F(SubscriptionTest, SaveLogsTheIdAndStores) {
  waitOrThrow(service->save(test::subscription("x")));
  EXPECT_TRUE(subscriptionLines().contains("[SUBSCRIPTION] 保存订阅配置 id=qirvo_subscription"));
  EXPECT_EQ(stored()->content, "x");
}

}  // namespace
}  // namespace qirvo::proxies
