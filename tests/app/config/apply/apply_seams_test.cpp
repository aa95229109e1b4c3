// The small pieces around the apply run: the start's run flags, the handler of
// a DNS change, the digest and the identity plugin service.
#include <gtest/gtest.h>

#include "app/config/apply/config_apply_service.h"
#include "app/config/apply/core_config_applier.h"
#include "app/config/config_map.h"
#include "app/plugins/plugin_service.h"
#include "app/state/models/runtime_app_state.h"
#include "app/ui/format/measure.h"
#include "tests/app/config/wait_task.h"
#include "tests/support/fake_config_apply.h"
#include "tests/support/fake_plugin_service.h"

namespace qirvo::config {
namespace {

using test::waitOrThrow;

TEST(ConfigApplyUseCase, TheStartRunIsSilentAndReusesAConfigurationInForce) {
  qirvo::test::RecordingConfigApplyService service;
  // Not the usual success, so the check below shows that the use case hands the service's answer
  // on unchanged.
  service.answer = false;
  EXPECT_FALSE(waitOrThrow(ConfigApplyUseCase::applyForStart(service)));
  ASSERT_EQ(service.runs.size(), 1u);
  const ApplyRunOptions& o = service.runs[0];
  EXPECT_FALSE(o.keepPorts);
  EXPECT_TRUE(o.silence);
  EXPECT_FALSE(o.forceUpdate);
  // The one flag that sets the start run apart from the handler's silent run further down, which
  // must push again even if a configuration is in force.
  EXPECT_TRUE(o.reuseAppliedConfig);
  EXPECT_FALSE(o.skipIfConfigUnchanged);
  // The start goes through the run with full options and not through applyConfig, whose flags
  // cannot ask for reuse.
  EXPECT_TRUE(service.applyCalls.empty());
}

TEST(NeedSetupHandler, ForgetsDelaysAndMeasuresThenAppliesSilently) {
  auto service = std::make_shared<qirvo::test::RecordingConfigApplyService>();
  std::vector<std::string> order;
  // Records the moment of the run in the same list as the two callbacks, so the comparison below
  // checks the order and not just that all three happened.
  service->onRun = [&](const ApplyRunOptions&) -> QCoro::Task<bool> {
    order.push_back("apply");
    co_return true;
  };
  NeedSetupHandler handler([&] { order.push_back("delays"); }, [&] { order.push_back("measure"); }, service);
  waitOrThrow(handler.handle());
  EXPECT_EQ(order, (std::vector<std::string>{"delays", "measure", "apply"}));
  ASSERT_EQ(service->applyCalls.size(), 1u);
  const ApplyConfigFlags& f = service->applyCalls[0];
  EXPECT_TRUE(f.silence);
  EXPECT_FALSE(f.forceUpdate || f.keepPorts || f.skipIfConfigUnchanged);
  EXPECT_FALSE(service->runs[0].reuseAppliedConfig);

  // The hook is dropped so that the failure set next decides how the run ends.
  service->onRun = nullptr;
  service->failure = std::make_exception_ptr(std::runtime_error("push failed"));
  EXPECT_THROW(waitOrThrow(handler.handle()), std::runtime_error) << "a silent run's failure reaches the listener";
}

TEST(NeedSetupHandler, OverTheContainerEmptiesTheDelayMapAndTheMeasureCache) {
  state::ProviderContainer container({state::runtimeAppStateProvider.overrideWith(
                                         [] { return std::make_shared<state::RuntimeAppState>(state::AppState{}); }),
                                     ui::measureCacheAsLayoutMemory()});
  // Puts one delay and, below, one measured height in place; on an empty map and cache the check
  // would pass without anything having been cleared.
  container.readNotifier(state::runtimeAppStateProvider)->setDelay({.name = "hk-1", .url = "u", .value = 10});
  auto cache = container.read(ui::measureCacheProvider);
  cache->heightOf(QStringLiteral("label"), [] { return 12.0; });
  auto service = std::make_shared<qirvo::test::RecordingConfigApplyService>();
  bool clearedBeforeApply = false;
  service->onRun = [&](const ApplyRunOptions&) -> QCoro::Task<bool> {
    // Looked at from inside the run: checking after handle() could not tell whether the clearing
    // came before the apply or after it.
    clearedBeforeApply =
        container.read(state::runtimeAppStateProvider).delayMap.empty() && !cache->contains(QStringLiteral("label"));
    co_return true;
  };
  waitOrThrow(NeedSetupHandler::forContainer(container, service).handle());
  EXPECT_TRUE(clearedBeforeApply);
  EXPECT_EQ(service->runs.size(), 1u);
}

TEST(ConfigDigest, IsTheLowerCaseSha256OfTheBytes) {
  // Empty input is valid and gives the SHA-256 of zero bytes rather than an empty text.
  EXPECT_EQ(configDigest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(configDigest("{}"), "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
  // Bytes above 0x7F go into the hash as they are; converting the text first would give another
  // digest.
  EXPECT_EQ(configDigest("\xe4\xb8\xad"), "a567bdaa11367f260f0708391f4d10766b5962f565d9e432f17981a3584fe1e2");
}

TEST(IdentityPluginService, LeavesTheMapAndHasNothingInstalled) {
  plugins::IdentityPluginService service;
  // Contains a null entry, which has to survive: the service returns the map as it is and does not
  // tidy it.
  const ConfigValue map = ConfigValue::parse(R"({"proxies":[{"name":"a"}],"dns":{"listen":null}})");
  plugins::PluginChainResult result = waitOrThrow(service.applyPlugins(map));
  EXPECT_EQ(result.config, map);
  EXPECT_EQ(result.logs, (std::vector<std::string>{"No enabled plugins to apply"}));
  EXPECT_TRUE(result.success);
  // Nothing applied still counts as success, with one log line saying so.
  EXPECT_EQ(result.appliedCount, 0);
  EXPECT_FALSE(result.error);
  EXPECT_TRUE(waitOrThrow(service.getInstalledPlugins()).empty());
}

TEST(ResolveDnsPluginListen, StoredTextThenFirstSchemaDefault) {
  auto fake = qirvo::test::FakePluginService::withDnsOptimize("127.0.0.1:1053");
  // Refers into the fake's own list, so `fake` has to stay alive for the rest of the test.
  const plugins::PluginDetail& detail = fake->installed.front();
  using Config = records::Map<std::string, records::OpenJson>;
  struct Case {
    Config config;
    std::optional<std::string> expected;
  };
  // An empty text and a value that is no text, such as 53, count as nothing stored, so the
  // schema's default is used in three of the four cases.
  for (const Case& c : {Case{Config{}, "127.0.0.1:1053"},
                        Case{Config{{"listen", records::OpenJson("0.0.0.0:5353")}}, "0.0.0.0:5353"},
                        Case{Config{{"listen", records::OpenJson("")}}, "127.0.0.1:1053"},
                        Case{Config{{"listen", records::OpenJson(53)}}, "127.0.0.1:1053"}})
    EXPECT_EQ(plugins::resolveDnsPluginListen(detail, c.config), c.expected);

  // Works on copies, so the detail in the fake keeps its schema for the later checks.
  plugins::PluginDetail twoFields = detail;
  auto fields = twoFields.plugin.configSchema->fields;
  plugins::PluginConfigField emptyDefault = fields[0];
  emptyDefault.defaultValue = records::OpenJson("");
  // The second field has a usable default, but the first one with its empty default settles the
  // answer, so the result is empty.
  twoFields.plugin.configSchema = plugins::PluginConfigSchema{.fields = {emptyDefault, fields[0]}};
  EXPECT_EQ(plugins::resolveDnsPluginListen(twoFields, Config{}), std::nullopt) << "only the first field counts";
  plugins::PluginDetail noSchema = detail;
  noSchema.plugin.configSchema.reset();
  EXPECT_EQ(plugins::resolveDnsPluginListen(noSchema, Config{}), std::nullopt);
}

}  // namespace
}  // namespace qirvo::config
