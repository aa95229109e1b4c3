#include <gtest/gtest.h>

#include "app/state/enums/account_enums.h"
#include "app/state/enums/config_enums.h"
#include "app/state/enums/core_outcome_enums.h"
#include "app/state/enums/network_enums.h"
#include "app/state/enums/plugin_enums.h"
#include "app/state/enums/screen_enums.h"
#include "app/state/enums/services_enums.h"
#include "app/state/enums/component_enums.h"
#include "app/state/records/value_traits.h"

namespace qirvo::state {
namespace {

using Json = nlohmann::ordered_json;

struct EnumRow {
  std::string typeName;
  std::vector<std::string> names;  // in declaration order
  std::vector<std::string> expected;
  bool jsonRoundTrips;
};

template <enums::Enumeration E>
EnumRow row(std::vector<std::string> expected) {
  EnumRow r{std::string(enums::enumTypeName<E>()), {}, std::move(expected), true};
  for (E v : enums::enumValues<E>()) {
    r.names.emplace_back(enums::enumName(v));
    r.jsonRoundTrips = r.jsonRoundTrips && enums::enumFromJson<E>(enums::enumToJson(v)) == v &&
                       enums::enumToJson(v) == Json(std::string(enums::enumName(v)));
  }
  return r;
}

TEST(SubsystemEnumsTest, ValuesInDeclarationOrder) {
  const std::vector<EnumRow> rows = {
      row<ServiceStartStatus>({"started", "accepted", "cancelled", "failed", "permissionDenied", "alwaysOnVpnBlocked"}),
      row<PreloadStatus>({"ok", "failed"}),
      row<SetupStatus>({"ok", "failed"}),
      row<CoreLivenessStatus>({"alive", "unreachable", "skipped"}),
      row<VpnStartResult>({"success", "error", "permissionDenied", "alwaysOnVpnBlocked"}),
      row<CoreLossTrigger>({"crashEvent", "periodicProbe"}),
      row<CoreRecoveryStatus>({"recovered", "ignored", "failed"}),
      row<RecoveryStepStatus>({"ok", "failed"}),
      row<UserExtraRuleParseError>({"empty", "blockedType", "unsupportedType", "missingPayload", "invalidPayload",
                                    "blockedTarget", "regexCannotUseParam", "duplicate"}),
      row<UserExtraRuleGroupNameError>({"empty", "comma", "reserved", "duplicate"}),
      row<DnsListenPortFallbackMode>({"disabled", "probe", "trustPreferred"}),
      row<NetworkConflictCheckTrigger>({"environmentSnapshot", "errorEvidence"}),
      row<NetworkConflictSignalType>({"defaultRoute", "systemProxy", "virtualInterface", "errorEvidence"}),
      row<CoreNetworkErrorKind>({"dnsPortConflict", "fakeIpProbe", "weakNetworkPath", "weakProxyPath"}),
      row<NetworkConflictEvidenceSource>({"coreLog"}),
      row<AssetUpdateManifestPayloadSource>({"bundled", "cached", "downloaded"}),
      row<AssetUpdatePhase>({"downloadingManifest", "downloadingFiles", "completed"}),
      row<TrafficUnit>({"B", "KB", "MB", "GB", "TB"}),
      row<CommonCardType>({"filled", "plain"}),
      row<SheetType>({"bottomSheet", "page", "sideSheet"}),
      row<QrLoginTarget>({"app", "web"}),
      row<QrLoginSessionStatus>({"pending", "resolved", "approved", "consumed", "rejected", "expired"}),
      row<TVWebLoginFocusArea>({"appBar", "errorActions", "web"}),
      row<WebLoginRecoveryDecision>({"none", "reload", "showFailure"}),
      row<PluginPlacement>({"first", "normal", "last"}),
      row<DialogActionRole>({"cancel", "destructive", "primary", "secondary"}),
      row<ExportAction>({"copy", "share", "saveFile"}),
  };
  for (const EnumRow& r : rows) {
    SCOPED_TRACE(r.typeName);
    EXPECT_EQ(r.names, r.expected);
    EXPECT_TRUE(r.jsonRoundTrips);
  }
}

TEST(SubsystemEnumsTest, TextFormsKeepTheOwnSpelling) {
  EXPECT_EQ(enums::enumText(PreloadStatus::failed), "_PreloadStatus.failed");
  EXPECT_EQ(enums::enumText(SetupStatus::ok), "_SetupStatus.ok");
  EXPECT_EQ(enums::enumText(RecoveryStepStatus::failed), "_RecoveryStepStatus.failed");
  EXPECT_EQ(enums::enumText(CoreNetworkErrorKind::weakProxyPath), "_CoreNetworkErrorKind.weakProxyPath");
  EXPECT_EQ(enums::enumText(TVWebLoginFocusArea::web), "_TVWebLoginFocusArea.web");
  EXPECT_EQ(enums::enumToJson(ChipType::delete_), Json("delete"));
  EXPECT_EQ(enums::enumFromJson<ChipType>(Json("delete")), ChipType::delete_);
  EXPECT_EQ(enums::enumIndex(ChipType::delete_), 1);
  EXPECT_EQ(enums::enumFromJson<ChipType>(Json("delete_")), std::nullopt);
  EXPECT_EQ(enums::enumText(TrafficUnit::KB), "TrafficUnit.KB");
  EXPECT_EQ(enums::enumFromName<QrLoginSessionStatus>("Pending"), std::nullopt);
}

}  // namespace
}  // namespace qirvo::state
