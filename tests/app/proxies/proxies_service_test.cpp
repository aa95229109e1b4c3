// The group and provider refreshes against a core whose replies the test
// holds: retries of empty replies, failures, and overlapping refreshes.
#include <gtest/gtest.h>

#include "app/proxies/proxy_selection_service.h"
#include "app/proxies/service/proxies_service.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/state/stores/settings_providers.h"
#include "app/state/models/runtime_app_state.h"
#include "tests/app/config/wait_task.h"
#include "tests/app/proxies/proxies_test_support.h"
#include "tests/support/async_probe.h"
#include "tests/support/fake_config_apply.h"

namespace qirvo::proxies {
namespace {

using config::test::waitOrThrow;
using core::ActionMethod;
using core::Json;
using qirvo::test::spinUntil;
using qirvo::test::startProbe;

// Selects the sort by delay and the test URL under which the fixture's delays are stored. The two
// URLs must match, or the sort would find no delays.
class DelaySortedConfig final : public state::ConfigStore {
 public:
  state::Config build() override {
    state::Config c = state::defaultConfig();
    c.proxiesStyle.sortType = state::ProxiesSortType::delay;
    c.appSetting.testUrl = "http://default.test";
    return c;
  }
};

// Builds a reply that yields two groups, GLOBAL and then Proxy, whose members are "fast" and the
// given one. The name is spliced into the JSON unescaped, so it must hold no quotes or
// backslashes, and it must differ from "fast".
Json groupsReply(const std::string& member) {
  return Json::parse(R"({"GLOBAL": {"type": "Selector", "name": "GLOBAL", "all": ["Proxy"]},
    "Proxy": {"type": "Selector", "name": "Proxy", "all": ["fast", ")" + member + R"("]},
    ")" + member + R"(": {"type": "Vmess", "name": ")" + member + R"("},
    "fast": {"type": "Vmess", "name": "fast"}})");
}

class ProxiesServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log buffer is shared by the process, so lines of earlier tests would otherwise count as
    // warnings here.
    shell::viewerLogBuffer().clear();
    selection->selected = {{"Proxy", "slow"}};
    state::AppState seed;
    // Under the configured URL "fast" has 20 and "slow" 300. Any other name has no entry and ranks
    // as untested, behind "fast".
    seed.delayMap = {{"http://default.test", state::DelayRow{{"slow", 300}, {"fast", 20}}}};
    container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        state::runtimeAppStateProvider.overrideWith([seed] { return std::make_shared<state::RuntimeAppState>(seed); }),
        state::configStoreProvider.overrideWith([] { return std::make_shared<DelaySortedConfig>(); }),
        proxySelectionServiceProvider.overrideWithValue(std::shared_ptr<ProxySelectionService>(selection))});
    service = std::make_unique<ProxiesService>(*container, rig.controller);
  }
  List<Group> groups() { return container->read(state::runtimeAppStateProvider).groups; }
  // Counts the failures logged since SetUp, not since the previous call.
  int warnings() {
    return static_cast<int>(shell::viewerLogBuffer().lines().filter("[NETWORK] updateGroups 失败: ").size());
  }

  test::ControllerRig rig;
  std::shared_ptr<qirvo::test::RecordingProxySelectionService> selection =
      std::make_shared<qirvo::test::RecordingProxySelectionService>();
  std::unique_ptr<state::ProviderContainer> container;
  // Declared last and so destroyed first, because it is built on the container and on the rig's
  // controller.
  std::unique_ptr<ProxiesService> service;
};

TEST_F(ProxiesServiceTest, GroupsAreSortedFromTheStateReadAtTheStart) {
  rig.client.answer = [](ActionMethod, const Json&) { return groupsReply("slow"); };
  waitOrThrow(service->updateGroups(true));
  const List<Group> g = groups();
  ASSERT_EQ(g.size(), 2u);
  ASSERT_EQ(g[1].all.size(), 2u);
  EXPECT_EQ(g[1].all[0].name, "fast") << "the delay order of the settings, with the state's delays";
  EXPECT_EQ(warnings(), 0);
}

TEST_F(ProxiesServiceTest, EmptyRepliesAreRetriedThriceThenFailAndEmptyTheGroups) {
  rig.client.answer = [](ActionMethod, const Json&) { return groupsReply("slow"); };
  // Fills the groups first, so that finding them empty later proves they were cleared.
  waitOrThrow(service->updateGroups(false));
  ASSERT_FALSE(groups().empty());

  int calls = 0;
  // No reply at all for two calls, then a valid one: the limit of three attempts is just enough.
  rig.client.answer = [&](ActionMethod, const Json&) -> std::optional<Json> {
    return ++calls == 3 ? std::optional<Json>(groupsReply("slow")) : std::nullopt;
  };
  waitOrThrow(service->updateGroups(true));
  EXPECT_EQ(calls, 3) << "the third attempt answers";
  EXPECT_FALSE(groups().empty());

  // An object without entries is retried like a missing reply, although it would decode to an
  // empty list.
  rig.client.answer = [&](ActionMethod, const Json&) { return Json::object(); };
  // The client counts over the whole test, hence the difference.
  const std::size_t before = rig.client.count(ActionMethod::getProxies);
  EXPECT_NO_THROW(waitOrThrow(service->updateGroups(false))) << "without rethrow the error stays here";
  EXPECT_EQ(rig.client.count(ActionMethod::getProxies) - before, 3u);
  EXPECT_TRUE(groups().empty());
  EXPECT_EQ(shell::viewerLogBuffer().lines().filter("updateGroups 失败: 核心服务没有返回服务器列表").size(), 1);
  // The same failure again, this time handed to the caller with the service's own message.
  try {
    waitOrThrow(service->updateGroups(true));
    ADD_FAILURE() << "no error with rethrow";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), ProxiesService::kNoGroupsError);
  }
}

TEST_F(ProxiesServiceTest, AnUndecodableReplyFailsAtOnce) {
  // This reply has an entry but no GLOBAL. It is not empty, so it counts as an answer and fails in
  // decoding instead of being asked for again.
  rig.client.answer = [](ActionMethod, const Json&) {
    return Json::parse(R"({"Proxy": {"type": "Selector", "name": "Proxy", "all": []}})");
  };
  EXPECT_ANY_THROW(waitOrThrow(service->updateGroups(true)));
  EXPECT_EQ(rig.client.count(ActionMethod::getProxies), 1u) << "an error ends the attempts";
  EXPECT_EQ(warnings(), 1);
}

TEST_F(ProxiesServiceTest, OnlyTheNewestStartedRefreshPublishes) {
  // The first refresh's reply comes late: a failure, then the groups of an old configuration.
  for (const bool firstFails : {true, false}) {
    // Drops the replies of the previous pass, so that indexes 0 and 1 again mean the first and
    // second refresh.
    rig.client.held.clear();
    rig.client.hold = [](ActionMethod m, const Json&) { return m == ActionMethod::getProxies; };
    auto first = startProbe(service->updateGroups(true));
    // Waiting until the request has arrived fixes the order in which the two refreshes start.
    ASSERT_TRUE(spinUntil([&] { return rig.client.held.size() == 1; }));
    auto second = startProbe(service->updateGroups(true));
    ASSERT_TRUE(spinUntil([&] { return rig.client.held.size() == 2; }));
    // The newer refresh is answered first and publishes. "new" has no delay, so it sorts behind
    // "fast" at index 1.
    rig.client.held[1].reply.complete(groupsReply("new"));
    ASSERT_TRUE(spinUntil([&] { return second.done(); }));
    EXPECT_EQ(groups()[1].all[1].name, "new");

    if (firstFails) {
      // Not empty and without GLOBAL, so it fails at once. An empty object would start another
      // attempt, whose reply would be held too.
      rig.client.held[0].reply.complete(Json::parse(R"({"X": {}})"));
    } else {
      rig.client.held[0].reply.complete(groupsReply("old"));
    }
    ASSERT_TRUE(spinUntil([&] { return first.done(); }));
    EXPECT_EQ(groups()[1].all[1].name, "new") << "an overtaken refresh changes nothing, firstFails=" << firstFails;
    EXPECT_EQ(first.succeeded(), !firstFails) << "but still fails to its caller";
  }
  // The count spans both passes, and just the first of them contains a failure.
  EXPECT_EQ(warnings(), 1) << "the overtaken failure is logged";
}

TEST_F(ProxiesServiceTest, ProvidersAreReplacedEvenByAnEmptyList) {
  rig.client.answer = [](ActionMethod m, const Json&) -> std::optional<Json> {
    if (m != ActionMethod::getExternalProviders) return std::nullopt;
    // The reply is a JSON text inside a JSON string, so the service has to parse it a second time
    // to get the list.
    return Json(R"([{"name": "sub", "type": "Proxy", "count": 1, "vehicle-type": "HTTP", "update-at": "2024-05-01T08:30:00"}])");
  };
  waitOrThrow(service->refreshProviders());
  ASSERT_EQ(container->read(state::runtimeAppStateProvider).providers.size(), 1u);
  // Text that cannot be parsed raises no error to the caller and counts as an empty list, which
  // replaces the provider stored before.
  rig.client.answer = [](ActionMethod, const Json&) { return Json("not json"); };
  waitOrThrow(service->refreshProviders());
  EXPECT_TRUE(container->read(state::runtimeAppStateProvider).providers.empty());
}

}  // namespace
}  // namespace qirvo::proxies
