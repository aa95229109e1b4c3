// The conflict records: their log and hint texts, and the environment notice's
// order and fingerprint.
#include <gtest/gtest.h>

#include <QCoroTask>

#include "app/network/conflict/network_conflict_notice.h"
#include "tests/support/fake_network_conflict.h"

namespace qirvo::network {
namespace {

// Derives the message from the rule, so "default_route" gives "default_route message" and a test
// can tell which signal a notice took its text from. Metadata starts empty and is set afterwards
// where needed. The entity may be missing or an empty string, and both cases are tested.
NetworkConflictSignal signalOf(NetworkConflictSignalType type, const QString& rule, std::optional<QString> entity,
                               const QString& detail = {}) {
  return NetworkConflictSignal{.type = type,
                               .ruleId = rule,
                               .message = rule + QStringLiteral(" message"),
                               .detail = detail,
                               .entity = std::move(entity),
                               .metadata = {}};
}

// A fixed instant, passed in rather than read from the clock, so detectedAt can be compared
// exactly.
const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);

TEST(NetworkConflictNoticeTest, EnvironmentSignalsAreOrderedByRankAndFingerprintedByRuleAndEntity) {
  // Given interface first: the route signal still leads the notice.
  const auto notice = NetworkConflictNotice::fromEnvironmentSignals(
      {signalOf(NetworkConflictSignalType::virtualInterface, "virtual_interface", "Tailscale", "b"),
       signalOf(NetworkConflictSignalType::defaultRoute, "default_route", "Tailscale", "a")},
      kNow);
  EXPECT_EQ(notice.trigger, NetworkConflictCheckTrigger::environmentSnapshot);
  EXPECT_EQ(notice.fingerprint, "3376a7d94b8ec0b76308888ecebd3467");
  // The notice takes the message of the first signal after ordering, here the one that was passed
  // in second.
  EXPECT_EQ(notice.message, "default_route message");
  EXPECT_EQ(notice.ruleIds(), (QStringList{"default_route", "virtual_interface"}));
  // Details follow the ranked order too: they were given as "b" then "a" and come out as "a b".
  EXPECT_EQ(notice.detailsText(), "a b");
  // The rules are joined by a comma without a space, which keeps the log text splittable at
  // spaces.
  EXPECT_EQ(notice.logText(),
            "trigger=environmentSnapshot fingerprint=3376a7d94b8ec0b76308888ecebd3467 rules=default_route,virtual_interface");
  EXPECT_EQ(notice.detectedAt, kNow);

  // Messages, details and metadata stay out of the fingerprint; a missing entity
  // leaves the colon.
  auto other = signalOf(NetworkConflictSignalType::defaultRoute, "default_route", "Tailscale", "other detail");
  // Together with the new detail this makes the route signal differ from the first one in
  // everything but type, rule, message and entity.
  other.metadata = records::Map<QString, records::OpenJson>{{QStringLiteral("k"), records::Json("v")}};
  EXPECT_EQ(NetworkConflictNotice::fromEnvironmentSignals(
                {signalOf(NetworkConflictSignalType::virtualInterface, "virtual_interface", "Tailscale"), other}, kNow)
                .fingerprint,
            notice.fingerprint);
  // Spells out what is hashed: the trigger name, a bar, then the rule, a colon and the entity.
  // With no entity the text ends at the colon, as in "environmentSnapshot|system_proxy:".
  EXPECT_EQ(NetworkConflictNotice::fromEnvironmentSignals(
                {signalOf(NetworkConflictSignalType::systemProxy, "system_proxy", std::nullopt)}, kNow)
                .fingerprint,
            conflictFingerprintOf("environmentSnapshot|system_proxy:"));
}

TEST(NetworkConflictNoticeTest, RanksPutRoutesThenInterfacesThenTheSystemProxy) {
  // Passed in exactly the reverse of the expected order, so keeping the input order would fail.
  const auto notice = NetworkConflictNotice::fromEnvironmentSignals(
      {signalOf(NetworkConflictSignalType::systemProxy, "system_proxy", "1.2.3.4:8080"),
       signalOf(NetworkConflictSignalType::virtualInterface, "virtual_interface", "Tailscale"),
       signalOf(NetworkConflictSignalType::defaultRoute, "default_route", "Tailscale")},
      kNow);
  EXPECT_EQ(notice.ruleIds(), (QStringList{"default_route", "virtual_interface", "system_proxy"}));
  // Compared through the rank function, since this notice holds no errorEvidence signal to show
  // its place.
  EXPECT_LT(conflictSignalRank(NetworkConflictSignalType::systemProxy),
            conflictSignalRank(NetworkConflictSignalType::errorEvidence));
}

TEST(NetworkConflictNoticeTest, TheEmptyNoticeHasNoMessageAndTheFixedFingerprint) {
  // Both ways to an empty notice must agree: asking for one directly, and building one from an
  // empty signal list. Its fingerprint is readable text, not a hash.
  for (const auto& notice : {NetworkConflictNotice::empty(kNow), NetworkConflictNotice::fromEnvironmentSignals({}, kNow)}) {
    EXPECT_FALSE(notice.hasSignals());
    EXPECT_EQ(notice.message, "");
    EXPECT_EQ(notice.fingerprint, "none:environmentSnapshot");
    // The dash stands in for an empty rule list, so the field never ends in a bare equals sign.
    EXPECT_EQ(notice.logText(), "trigger=environmentSnapshot fingerprint=none:environmentSnapshot rules=-");
    EXPECT_EQ(notice.detailsText(), "");
  }
  EXPECT_EQ(conflictSignalsLogText({}), "-");
}

TEST(NetworkConflictNoticeTest, DistinctDetailsAndRulesKeepTheirFirstOrder) {
  // Filled by hand instead of through fromEnvironmentSignals(), so no ranking takes part and only
  // the removal of duplicates is seen.
  NetworkConflictNotice notice;
  // The third signal repeats the first: details x, y, x give "x y" and rules r1, r2, r1 give r1,
  // r2. The first occurrence decides the place.
  notice.signalList = {signalOf(NetworkConflictSignalType::errorEvidence, "r1", std::nullopt, "x"),
                       signalOf(NetworkConflictSignalType::errorEvidence, "r2", std::nullopt, "y"),
                       signalOf(NetworkConflictSignalType::errorEvidence, "r1", std::nullopt, "x")};
  EXPECT_EQ(notice.detailsText(), "x y");
  EXPECT_EQ(notice.ruleIds(), (QStringList{"r1", "r2"}));
}

TEST(NetworkConflictNoticeTest, SignalLogTextLeavesOutEmptyParts) {
  auto full = signalOf(NetworkConflictSignalType::defaultRoute, "default_route", "Tailscale", "d");
  full.metadata = records::Map<QString, records::OpenJson>{{QStringLiteral("interface"), records::Json("utun5")}};
  EXPECT_EQ(full.logText(), "type=defaultRoute rule=default_route entity=Tailscale detail=d metadata={interface: utun5}");
  // QString() makes an entity that is present but empty. It is left out of the text just like a
  // missing one, and so are the empty detail and metadata.
  EXPECT_EQ(signalOf(NetworkConflictSignalType::systemProxy, "system_proxy", QString()).logText(),
            "type=systemProxy rule=system_proxy");
  // Several signals are joined by a semicolon and a space, each in its own full form.
  EXPECT_EQ(conflictSignalsLogText({full, signalOf(NetworkConflictSignalType::systemProxy, "system_proxy", std::nullopt)}),
            full.logText() + "; type=systemProxy rule=system_proxy");
}

TEST(FakeNetworkConflictTest, TheFakesRecordTheirCallsInOneLog) {
  // Both fakes write to this one list, so the order of calls across them can be checked, not just
  // the calls of each.
  auto log = std::make_shared<std::vector<std::string>>();
  test::FakeNetworkConflictDetector detector;
  test::RecordingNoticeController notices;
  detector.log = log;
  notices.log = log;
  // Only one notice is queued. The second detect() finds none left and returns the empty notice,
  // which shows in the last log entry.
  detector.notices.push_back(test::sampleConflictNotice());
  const auto first = QCoro::waitFor(detector.detect());
  EXPECT_TRUE(QCoro::waitFor(notices.show(first)));
  // The inner detect() is awaited before show() is called, which gives the order "detect", then
  // "show". The controller answers false for the empty notice and true for the one with signals.
  EXPECT_FALSE(QCoro::waitFor(notices.show(QCoro::waitFor(detector.detect()))));
  EXPECT_EQ(*log, (std::vector<std::string>{"detect", "show " + first.fingerprint.toStdString(), "detect",
                                            "show none:environmentSnapshot"}));
}

}  // namespace
}  // namespace qirvo::network
