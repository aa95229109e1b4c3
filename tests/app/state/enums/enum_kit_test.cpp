#include <gtest/gtest.h>

#include "app/state/enums/core_enums.h"
#include "app/state/enums/enum_meta.h"
#include "app/state/enums/other_enums.h"
#include "app/state/enums/shell_enums.h"
#include "app/state/enums/state_enums.h"
#include "app/state/records/value_traits.h"

namespace qirvo::state {
namespace {

using enums::acceptedJsonNames;
using enums::enumFromJson;
using enums::enumFromName;
using enums::enumIndex;
using enums::enumName;
using enums::enumText;
using enums::enumToJson;
using Json = nlohmann::ordered_json;

TEST(Enums, NamesIndexTextAndJson) {
  struct Case {
    std::string text;
    int index;
    Json json;
  };
  const std::vector<Case> cases = {
      {enumText(AppLogLevel::warning), enumIndex(AppLogLevel::warning), enumToJson(AppLogLevel::warning)},
      {enumText(DnsMode::fakeIp), enumIndex(DnsMode::fakeIp), enumToJson(DnsMode::fakeIp)},
      {enumText(DnsMode::redirHost), enumIndex(DnsMode::redirHost), enumToJson(DnsMode::redirHost)},
      {enumText(ResultType::error), enumIndex(ResultType::error), enumToJson(ResultType::error)},
      {enumText(ResultType::success), enumIndex(ResultType::success), enumToJson(ResultType::success)},
      {enumText(UpdateActionType::apkDirect), enumIndex(UpdateActionType::apkDirect),
       enumToJson(UpdateActionType::apkDirect)},
      {enumText(PluginConfigFieldType::userExtraRulesPluginInput),
       enumIndex(PluginConfigFieldType::userExtraRulesPluginInput),
       enumToJson(PluginConfigFieldType::userExtraRulesPluginInput)},
      {enumText(GroupType::URLTest), enumIndex(GroupType::URLTest), enumToJson(GroupType::URLTest)},
      {enumText(ConnectionSortType::speed), enumIndex(ConnectionSortType::speed), enumToJson(ConnectionSortType::speed)},
      {enumText(PortProbeProtocol::tcpAndUdp), enumIndex(PortProbeProtocol::tcpAndUdp),
       enumToJson(PortProbeProtocol::tcpAndUdp)},
      {enumText(ActionMethod::getCurrentProfileName), enumIndex(ActionMethod::getCurrentProfileName),
       enumToJson(ActionMethod::getCurrentProfileName)},
  };
  const std::vector<Case> expected = {
      {"AppLogLevel.warning", 3, "warning"},
      {"DnsMode.fakeIp", 1, "fake-ip"},
      {"DnsMode.redirHost", 2, "redir-host"},
      {"ResultType.error", 1, -1},
      {"ResultType.success", 0, 0},
      {"UpdateActionType.apkDirect", 1, "APK_DIRECT"},
      {"PluginConfigFieldType.userExtraRulesPluginInput", 5, "user-extra-rules-plugin-input"},
      {"GroupType.URLTest", 1, "URLTest"},
      {"_ConnectionSortType.speed", 2, "speed"},
      {"PortProbeProtocol.tcpAndUdp", 2, "tcpAndUdp"},
      {"ActionMethod.getCurrentProfileName", 42, "getCurrentProfileName"},
  };
  ASSERT_EQ(cases.size(), expected.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].text, expected[i].text);
    EXPECT_EQ(cases[i].index, expected[i].index) << expected[i].text;
    EXPECT_EQ(cases[i].json, expected[i].json) << expected[i].text;
  }
  EXPECT_TRUE(enumToJson(ResultType::error).is_number_integer()) << "written as a number, not a text";
  EXPECT_EQ(enums::enumCount<ActionMethod>(), 43u);
  EXPECT_EQ(enums::enumCount<DashboardWidget>(), 9u);
  EXPECT_EQ(enumName(VpnPhase::stopping), "stopping");
}

TEST(Enums, ReadingJsonNames) {
  EXPECT_EQ(enumFromJson<DnsMode>(Json("fake-ip")), DnsMode::fakeIp);
  EXPECT_EQ(enumFromJson<DnsMode>(Json("fakeIp")), std::nullopt) << "only the JSON name is accepted";
  EXPECT_EQ(enumFromJson<ResultType>(Json(-1)), ResultType::error);
  EXPECT_EQ(enumFromJson<ResultType>(Json("-1")), std::nullopt);
  EXPECT_EQ(enumFromJson<ResultType>(Json(1)), std::nullopt);
  EXPECT_EQ(enumFromJson<Mode>(Json(nullptr)), std::nullopt);
  EXPECT_EQ(enumFromName<CoreEventType>("crash"), CoreEventType::crash);
  EXPECT_EQ(acceptedJsonNames<ProxiesSortType>(), R"("none", "delay", "name")");
  EXPECT_EQ(acceptedJsonNames<ResultType>(), "0, -1");
  try {
    records::fromJson<ProxiesSortType>(Json("size"));
    ADD_FAILURE();
  } catch (const records::DecodeError& e) {
    EXPECT_STREQ(e.what(), R"(rejected ProxiesSortType entry "size"; accepted: "none", "delay", "name")");
  }
}

TEST(Enums, ValuesOutsideTheEnumerationReadNothingBeyondIt) {
  struct Row {
    int raw;
    const char* text;
  };
  // Just past each end of Mode (rule, global, direct), and far outside.
  const std::vector<Row> rows = {{3, "Mode.<3>"}, {-1, "Mode.<-1>"}, {1000000, "Mode.<1000000>"}};
  for (const Row& row : rows) {
    const auto bad = static_cast<Mode>(row.raw);
    EXPECT_FALSE(enums::isEnumValue(bad)) << row.raw;
    EXPECT_EQ(enumName(bad), "") << row.raw;
    EXPECT_EQ(enumText(bad), row.text);
    EXPECT_TRUE(enumToJson(bad).is_null()) << row.raw;
  }
  EXPECT_TRUE(enums::isEnumValue(Mode::direct));
  EXPECT_EQ(enumName(static_cast<Mode>(2)), "direct");
  static_assert(enumName(static_cast<Mode>(3)).empty(), "also at compile time");
}

TEST(Enums, KnownToTheMetaObjectSystemByNameAndIndex) {
  const QMetaEnum viewMode = enums::qmetaEnum<ViewMode>();
  ASSERT_TRUE(viewMode.isValid());
  EXPECT_STREQ(viewMode.name(), "ViewMode");
  EXPECT_TRUE(viewMode.isScoped());
  ASSERT_EQ(viewMode.keyCount(), 3);
  EXPECT_STREQ(viewMode.key(2), "desktop");
  EXPECT_EQ(viewMode.keyToValue("laptop"), 1);
  EXPECT_STREQ(viewMode.valueToKey(0), "mobile");

  // Names that are not identifiers in the text form keep the C++ name here.
  const QMetaEnum sort = enums::qmetaEnum<ConnectionSortType>();
  ASSERT_TRUE(sort.isValid());
  EXPECT_STREQ(sort.name(), "ConnectionSortType");
  EXPECT_EQ(sort.keyToValue("speed"), 2);

  const QMetaEnum methods = enums::qmetaEnum<ActionMethod>();
  ASSERT_EQ(methods.keyCount(), 43);
  EXPECT_STREQ(methods.key(42), "getCurrentProfileName");
  EXPECT_EQ(enums::qmetaEnum<ResultType>().keyToValue("error"), enumIndex(ResultType::error))
      << "the index, not the JSON number";
  EXPECT_FALSE(enums::qmetaEnumNamed("NoSuchEnum").isValid());
}

TEST(Enums, StartupStepFollowsInitPhaseByValue) {
  const std::vector<std::pair<InitPhase, StartupStep>> table = {
      {InitPhase::pending, StartupStep::initializing},
      {InitPhase::recoveringDns, StartupStep::recoveringDns},
      {InitPhase::loadingConfig, StartupStep::loadingConfig},
      {InitPhase::syncingData, StartupStep::syncingData},
      {InitPhase::requestingPermission, StartupStep::requestingPermission},
      {InitPhase::connectingCore, StartupStep::connectingCore},
      {InitPhase::initializingCore, StartupStep::initializingCore},
      {InitPhase::applyingConfig, StartupStep::preparingApp},
      {InitPhase::completed, StartupStep::completed},
  };
  ASSERT_EQ(table.size(), enums::enumCount<InitPhase>());
  for (auto [phase, step] : table) EXPECT_EQ(startupStepOf(phase), step) << enumText(phase);
  EXPECT_EQ(enumIndex(StartupStep::preparingApp), 4);
  EXPECT_EQ(enumIndex(InitPhase::applyingConfig), 7);
}

TEST(Enums, ValuesCompareByIdentityAcrossEnumerations) {
  // Same index, different enumerations: different hashes in records.
  EXPECT_NE(records::deepHash(ProxyModeChipMode::tun), records::deepHash(DashboardProxyMode::tun));
  EXPECT_EQ(enumIndex(ProxyModeChipMode::manual), enumIndex(DashboardProxyMode::manual));
}

}  // namespace
}  // namespace qirvo::state
