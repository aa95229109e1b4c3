// Core log lines as conflict evidence, the store of current notices on fake
// time, the notice controller and the ignored set with its storage.
#include <gtest/gtest.h>

#include <QCoroTask>

#include "app/network/conflict/conflict_evidence_store.h"
#include "app/network/conflict/core_log_conflict_reporter.h"
#include "app/network/conflict/core_network_error.h"
#include "app/network/conflict/ignored_fingerprints.h"
#include "app/network/conflict/network_conflict_notice_controller.h"
#include "app/state/persist/persist_storage.h"
#include "tests/app/network/conflict/conflict_test_support.h"
#include "tests/app/state/persist/fake_secure_host.h"
#include "tests/support/async_probe.h"

namespace qirvo::network {
namespace {

using namespace std::chrono_literals;
using test::logged;
using test::loggedCount;

const char* const kDnsLine = "start dns server error: listen udp 127.0.0.1:1053: bind: address already in use";
const QString kDnsFingerprint = QStringLiteral("fd2cd0bdb93e8d0199bad9ed69ca6c91");

NetworkConflictNotice environmentNotice(NetworkConflictSignalType type, const QDateTime& at,
                                        const QString& entity = QStringLiteral("Tailscale")) {
  const QString rule = type == NetworkConflictSignalType::systemProxy ? "system_proxy" : "default_route";
  return NetworkConflictNotice::fromEnvironmentSignals(
      {NetworkConflictSignal{.type = type, .ruleId = rule, .message = "m", .detail = "d", .entity = entity, .metadata = {}}},
      at);
}

NetworkConflictEvidence evidenceAt(const QString& text, const QDateTime& at) {
  return {.source = NetworkConflictEvidenceSource::coreLog, .text = text, .observedAt = at};
}

TEST(CoreNetworkErrorTest, ClassesInRuleOrder) {
  using K = CoreNetworkErrorKind;
  const std::vector<std::pair<const char*, std::optional<K>>> cases = {
      {kDnsLine, K::dnsPortConflict},
      {"DNS listen [::]:1053 failed: port is already allocated", K::dnsPortConflict},
      {"dns :1053 通常每个套接字地址(协议/网络地址/端口)只允许使用一次", K::dnsPortConflict},
      {"Start DNS Server: Only one usage of each socket address is normally permitted", K::dnsPortConflict},
      {"dns :1054 address already in use", std::nullopt},  // not the DNS listener's port
      {"start dns server failed: permission denied", std::nullopt},
      {"dial 198.18.0.1:443: use of closed network connection", K::fakeIpProbe},
      {"fake-ip probe: failed to get the second response", K::fakeIpProbe},
      {"198.19.3.4 resolved", K::weakNetworkPath},
      {"http proxy route lookup failed", K::weakProxyPath},  // proxy wins over the route keyword
      {"mixed listener error: listen tcp 127.0.0.1:7890: bind: address already in use", std::nullopt},
      {"dial tcp: network is unreachable", K::weakNetworkPath},
      {"context canceled", std::nullopt},
  };
  for (const auto& [line, kind] : cases) EXPECT_EQ(classifyCoreNetworkError(QString::fromUtf8(line)), kind) << line;
}

TEST(CoreNetworkErrorTest, StrongLinesMakeOneNoticePerRule) {
  const QDateTime t = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
  const CoreNetworkErrorMatcher matcher;
  const auto dns = matcher.match({.evidence = evidenceAt(kDnsLine, t), .latest = std::nullopt});
  ASSERT_TRUE(dns);
  EXPECT_EQ(dns->trigger, NetworkConflictCheckTrigger::errorEvidence);
  EXPECT_EQ(dns->fingerprint, kDnsFingerprint);
  EXPECT_EQ(dns->detectedAt, t);
  EXPECT_TRUE(dns->message.startsWith("A possible network conflict was detected."));
  ASSERT_EQ(dns->signalList.size(), 1u);
  const NetworkConflictSignal& s = dns->signalList[0];
  EXPECT_EQ(s.ruleId, "core_error_dns_port_conflict");
  EXPECT_EQ(s.entity, "DNS");
  EXPECT_TRUE(s.detail.startsWith("The local DNS listener port is unavailable"));
  EXPECT_EQ(records::toText(s.metadata), "{source: coreLog, evidenceClass: dnsPortConflict, matchedReason: dns_port_conflict}");
  // Another DNS line gives the same fingerprint.
  EXPECT_EQ(matcher.match({.evidence = evidenceAt("DNS :1053 port is already allocated", t), .latest = std::nullopt})
                ->fingerprint,
            kDnsFingerprint);

  const auto fake = matcher.match({.evidence = evidenceAt("198.18.0.1 use of closed network connection", t), .latest = {}});
  ASSERT_TRUE(fake);
  EXPECT_EQ(fake->signalList[0].entity, "198.18/198.19");
  EXPECT_EQ(fake->fingerprint, conflictFingerprintOf("coreLog|core_error_fake_ip_probe|fake_ip_probe"));
  // Weak lines alone give nothing.
  EXPECT_FALSE(matcher.match({.evidence = evidenceAt("198.18.0.1 timeout", t), .latest = std::nullopt}));
  EXPECT_FALSE(matcher.match({.evidence = evidenceAt("proxy refused", t), .latest = std::nullopt}));
}

TEST(CoreNetworkErrorTest, WeakLinesPointBackToARecentRelatedNotice) {
  const QDateTime t = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
  const CoreNetworkErrorMatcher matcher;
  const auto route = environmentNotice(NetworkConflictSignalType::defaultRoute, t);
  const auto proxy = environmentNotice(NetworkConflictSignalType::systemProxy, t, "10.0.0.1:8080");
  struct Case {
    const char* name;
    const char* line;
    NetworkConflictNotice latest;
    qint64 evidenceAfterMs;
    bool reused;
  };
  const std::vector<Case> cases = {
      {"route line, 600 s old", "no route to host", route, 600'000, true},
      {"route line, just past 600 s", "no route to host", route, 600'001, false},
      {"route line, notice detected after the evidence", "no route to host", route, -5'000, true},
      {"proxy line, proxy notice", "proxy connect failed", proxy, 10'000, true},
      {"proxy line, route notice", "proxy connect failed", route, 10'000, false},
      {"route line, proxy notice", "tun read failed", proxy, 10'000, false},
      {"route line, notice without signals", "tun read failed", NetworkConflictNotice::empty(t), 0, false},
  };
  for (const Case& c : cases) {
    const auto n = matcher.match({.evidence = evidenceAt(c.line, t.addMSecs(c.evidenceAfterMs)), .latest = c.latest});
    EXPECT_EQ(n.has_value(), c.reused) << c.name;
    if (n) {
      EXPECT_EQ(*n, c.latest) << c.name;
    }
  }
  // A strong line with an unrelated latest makes its own notice.
  EXPECT_EQ(matcher.match({.evidence = evidenceAt(kDnsLine, t), .latest = route})->fingerprint, kDnsFingerprint);
}

TEST(CoreNetworkErrorTest, EvidenceIsLoggedUpTo600Characters) {
  EXPECT_EQ(evidenceLogText(QString(600, 'a')), QString(600, 'a'));
  EXPECT_EQ(evidenceLogText(QString(601, 'a')), QString(600, 'a') + "...(601 chars)");
}

class ConflictNoticesTest : public ::testing::Test {
 protected:
  void SetUp() override { shell::viewerLogBuffer().clear(); }

  std::unique_ptr<state::ProviderContainer> makeContainer(std::shared_ptr<FingerprintStorage> storage) {
    return std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        test::platformOverride(test::fakePlatform(time)),
        ignoredFingerprintStoreProvider.overrideWithValue(std::make_shared<IgnoredFingerprintStore>(std::move(storage))),
    });
  }
  QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(time->currentMSecsSinceEpoch()); }
  std::shared_ptr<NetworkConflictEvidenceStore> store() { return c->readNotifier(networkConflictNoticeStoreProvider); }
  std::optional<NetworkConflictNotice> current() { return c->read(networkConflictNoticeStoreProvider); }
  std::shared_ptr<NetworkConflictNoticeController> controller() { return c->read(networkConflictNoticeControllerProvider); }
  template <class T>
  T await(QCoro::Task<T> task) {
    auto p = qirvo::test::startProbe(std::move(task));
    time->flush();
    EXPECT_TRUE(qirvo::test::spinUntil([&] { return p.done(); }));
    return p.value();
  }
  bool show(const NetworkConflictNotice& n) { return await(controller()->show(n)); }
  void ignore(const NetworkConflictNotice& n) {
    auto p = qirvo::test::startProbe(controller()->ignore(n));
    time->flush();
    ASSERT_TRUE(qirvo::test::spinUntil([&] { return p.done(); }));
  }

  std::shared_ptr<async::FakeTime> time = std::make_shared<async::FakeTime>();
  std::shared_ptr<test::ScriptedFingerprintStorage> storage = std::make_shared<test::ScriptedFingerprintStorage>();
  std::unique_ptr<state::ProviderContainer> c = makeContainer(storage);
};

TEST_F(ConflictNoticesTest, ErrorNoticesExpireOnTheirTimerAndTheLaterNoticeIsCurrent) {
  const auto env = environmentNotice(NetworkConflictSignalType::defaultRoute, now());
  store()->upsert(env);
  time->advance(1000ms);
  auto reporter = c->read(conflictEvidenceDetectorsProvider);
  const auto dns = reporter->reportCoreLogLine(kDnsLine);
  ASSERT_TRUE(dns);
  time->flush();  // the show waits for the ignored set's load
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return current() && current()->fingerprint == kDnsFingerprint; }));
  EXPECT_EQ(store()->entries().size(), 2u);

  time->advance(599'999ms);
  EXPECT_EQ(current()->fingerprint, kDnsFingerprint);
  time->advance(1ms);  // T + 600 s
  EXPECT_EQ(current(), env);
  EXPECT_EQ(store()->entries().size(), 1u);
  EXPECT_EQ(time->pendingTimerCount(), 0u);  // environment notices never expire
}

TEST_F(ConflictNoticesTest, StoreKeepsOneNoticePerTriggerAndBreaksTiesByMapOrder) {
  const QDateTime t = now();
  const auto env = environmentNotice(NetworkConflictSignalType::defaultRoute, t);
  const auto err = CoreNetworkErrorMatcher().match({.evidence = evidenceAt(kDnsLine, t), .latest = std::nullopt});
  store()->upsert(*err);
  store()->upsert(env);
  EXPECT_EQ(current(), err);  // same time: the earlier entry
  // A newer environment notice takes the old one's place in the map.
  const auto env2 = environmentNotice(NetworkConflictSignalType::defaultRoute, t, "WireGuard");
  store()->upsert(env2);
  EXPECT_EQ(store()->entries().size(), 2u);
  EXPECT_EQ(store()->entries()[1], env2);
  // A notice without signals removes its trigger.
  store()->upsert(NetworkConflictNotice::empty(t.addSecs(5)));
  EXPECT_EQ(store()->entries().size(), 1u);
  store()->removeByFingerprint(*err);
  EXPECT_EQ(current(), std::nullopt);

  // A timer due in the past fires at once; disposal cancels a pending one.
  time->advance(600'000ms);
  store()->upsert(*err);
  EXPECT_EQ(current(), err);
  time->flush();
  EXPECT_EQ(current(), std::nullopt);
  store()->upsert(CoreNetworkErrorMatcher().match({.evidence = evidenceAt(kDnsLine, now()), .latest = {}}).value());
  EXPECT_EQ(time->pendingTimerCount(), 1u);
  auto reporter = c->read(conflictEvidenceDetectorsProvider);
  c->dispose();
  EXPECT_EQ(time->pendingTimerCount(), 0u);
  // A log stream that outlives the container gets nothing from its reporter.
  EXPECT_EQ(reporter->reportCoreLogLine(kDnsLine), nullptr);
}

TEST_F(ConflictNoticesTest, ARepeatedLineReusesTheCurrentNoticeAndWeakLinesNeedARecentOne) {
  auto reporter = c->read(conflictEvidenceDetectorsProvider);
  const auto first = reporter->reportCoreLogLine(kDnsLine);
  time->flush();
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return current().has_value(); }));
  time->advance(10'000ms);
  const auto again = reporter->reportCoreLogLine(kDnsLine);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);  // the very notice, detected at the first line
  EXPECT_EQ(loggedCount("evidence matched source=coreLog rule=core_network_error reusedLatest=false "
                        "trigger=errorEvidence fingerprint=fd2cd0bdb93e8d0199bad9ed69ca6c91"),
            1);
  EXPECT_TRUE(logged("reusedLatest=true trigger=errorEvidence"));
  time->flush();
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return loggedCount("notice shown trigger=errorEvidence") == 2; }));

  // A line that matches nothing: none, and nothing logged.
  EXPECT_EQ(reporter->reportCoreLogLine("context canceled"), nullptr);
  EXPECT_FALSE(logged("context canceled"));

  // The environment notice stored 600 s before a weak line is reused; 601 s is not.
  c = makeContainer(storage);
  reporter = c->read(conflictEvidenceDetectorsProvider);
  store()->upsert(environmentNotice(NetworkConflictSignalType::defaultRoute, now()));
  time->advance(600'000ms);
  EXPECT_NE(reporter->reportCoreLogLine("tun device read failed"), nullptr);
  time->advance(1000ms);
  EXPECT_EQ(reporter->reportCoreLogLine("tun device read failed"), nullptr);

  // The long line is cut in the log.
  const QString longLine = QString::fromUtf8(kDnsLine) + QString(600, 'x');
  reporter->reportCoreLogLine(longLine);
  EXPECT_TRUE(logged(QStringLiteral(" evidence=") + longLine.left(600) + QStringLiteral("...(%1 chars)").arg(longLine.size())));
}

TEST_F(ConflictNoticesTest, ShowStoresSuppressesIgnoredAndACleanCheckClearsOnlyTheEnvironmentNotice) {
  const auto env = environmentNotice(NetworkConflictSignalType::defaultRoute, now());
  EXPECT_TRUE(show(env));
  EXPECT_EQ(current(), env);
  EXPECT_TRUE(logged("[NET_CONFLICT] notice shown trigger=environmentSnapshot fingerprint=" + env.fingerprint));

  time->advance(1000ms);
  const auto err = CoreNetworkErrorMatcher().match({.evidence = evidenceAt(kDnsLine, now()), .latest = {}}).value();
  EXPECT_TRUE(show(err));
  EXPECT_FALSE(show(NetworkConflictNotice::empty(now())));
  EXPECT_TRUE(logged("notice suppressed reason=empty trigger=environmentSnapshot fingerprint=none:environmentSnapshot rules=-"));
  ASSERT_EQ(store()->entries().size(), 1u);
  EXPECT_EQ(current(), err);

  ignore(err);
  EXPECT_EQ(current(), std::nullopt);
  EXPECT_TRUE(logged("notice ignored_by_user trigger=errorEvidence fingerprint=" + kDnsFingerprint));
  EXPECT_FALSE(show(err.with(&NetworkConflictNotice::detectedAt, now().addSecs(1))));
  EXPECT_TRUE(logged("notice suppressed reason=ignored trigger=errorEvidence"));
  EXPECT_EQ(current(), std::nullopt);
  // Ignoring one environment notice leaves others with other entities.
  ignore(env);
  EXPECT_FALSE(show(environmentNotice(NetworkConflictSignalType::defaultRoute, now())));
  EXPECT_TRUE(show(environmentNotice(NetworkConflictSignalType::defaultRoute, now(), "WireGuard")));
  EXPECT_EQ(storage->values.at(IgnoredFingerprintStore::kKey),
            records::Json(std::vector<std::string>{env.fingerprint.toStdString(), kDnsFingerprint.toStdString()}).dump());
}

TEST_F(ConflictNoticesTest, ConcurrentShowAndIgnoreShareOneLoad) {
  storage->values[IgnoredFingerprintStore::kKey] = R"(["0123456789abcdef0123456789abcdef"])";
  storage->readGate.emplace();
  const auto env = environmentNotice(NetworkConflictSignalType::defaultRoute, now());
  auto shown = qirvo::test::startProbe(controller()->show(env));
  auto ignored = qirvo::test::startProbe(controller()->ignore(env));
  auto again = qirvo::test::startProbe(controller()->show(env));
  time->flush();
  EXPECT_EQ(storage->reads, 1);
  EXPECT_FALSE(shown.done());
  EXPECT_EQ(current(), std::nullopt);  // nothing is stored before the load
  storage->readGate->complete();
  storage->readGate.reset();
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return shown.done() && ignored.done() && again.done(); }));
  EXPECT_TRUE(shown.value());
  EXPECT_FALSE(again.value());
  EXPECT_EQ(storage->reads, 2);  // the load, then the save's read-back
  EXPECT_EQ(c->read(ignoredConflictFingerprintsProvider).size(), 2u);
}

TEST_F(ConflictNoticesTest, TheStoredSetOnlyGrows) {
  const std::string kept = R"(["0123456789abcdef0123456789abcdef"])";
  storage->values[IgnoredFingerprintStore::kKey] = kept;
  storage->failReads = 1;  // the first load fails
  const auto err = CoreNetworkErrorMatcher().match({.evidence = evidenceAt(kDnsLine, now()), .latest = {}}).value();
  EXPECT_TRUE(show(err));
  EXPECT_TRUE(logged("[NET_CONFLICT] ignored fingerprints load skipped: storage unreadable"));
  EXPECT_TRUE(c->read(ignoredConflictFingerprintsProvider).empty());
  ignore(err);
  EXPECT_EQ(storage->values.at(IgnoredFingerprintStore::kKey),
            R"(["0123456789abcdef0123456789abcdef",")" + kDnsFingerprint.toStdString() + R"("])");

  // A read-back that fails skips the save instead of replacing the list.
  storage->failReads = 1;
  const auto env = environmentNotice(NetworkConflictSignalType::defaultRoute, now());
  ignore(env);
  EXPECT_TRUE(logged("[NET_CONFLICT] ignored fingerprints save skipped: storage unreadable"));
  EXPECT_EQ(storage->writes, 1);
  EXPECT_TRUE(c->read(ignoredConflictFingerprintsProvider).contains(env.fingerprint));  // ignored for this run
  // A write that fails is logged.
  storage->failWrites = 1;
  ignore(environmentNotice(NetworkConflictSignalType::defaultRoute, now(), "WireGuard"));
  EXPECT_TRUE(logged("[NET_CONFLICT] ignored fingerprints save skipped: storage unwritable"));
}

TEST_F(ConflictNoticesTest, StoredValuesThatAreNotAListLoadEmpty) {
  struct Case {
    std::string value;
    bool warned;
  };
  for (const Case& kase : {Case{R"({"a":1})", false}, Case{R"("text")", false}, Case{"", false},
                           Case{"not json", true}, Case{R"(["a", 5, "b"])", false}}) {
    SCOPED_TRACE(kase.value);
    shell::viewerLogBuffer().clear();
    auto s = std::make_shared<test::ScriptedFingerprintStorage>();
    s->values[IgnoredFingerprintStore::kKey] = kase.value;
    const FingerprintSet loaded = await(IgnoredFingerprintStore(s).load());
    EXPECT_EQ(loaded.size(), kase.value.starts_with('[') ? 2u : 0u);
    EXPECT_EQ(logged("ignored fingerprints load skipped: "), kase.warned);
  }
  // A stored text that is not JSON holds nothing to keep: the next save replaces it.
  storage->values[IgnoredFingerprintStore::kKey] = "not json";
  ignore(CoreNetworkErrorMatcher().match({.evidence = evidenceAt(kDnsLine, now()), .latest = {}}).value());
  EXPECT_EQ(storage->values.at(IgnoredFingerprintStore::kKey), "[\"" + kDnsFingerprint.toStdString() + "\"]");
}

// The ignored set on the real storage stack, across a restart.
class IgnoredFingerprintsPersistenceTest : public ConflictNoticesTest {
 protected:
  std::shared_ptr<FingerprintStorage> persistStorage() {
    auto secure = std::make_shared<state::SecureStorage>(messenger);
    auto storage = state::PersistStorage::create(secure, time);
    time->flush();
    EXPECT_TRUE(qirvo::test::spinUntil([&] { return !host.calls.empty() && host.heldCount() == 0; }));
    return std::make_shared<PersistFingerprintStorage>(storage);
  }
  platform::Messenger messenger;
  qirvo::test::FakeSecureHost host{messenger};
};

TEST_F(IgnoredFingerprintsPersistenceTest, PersistsSortedAndSuppressesAfterARestart) {
  c = makeContainer(persistStorage());
  const auto err = CoreNetworkErrorMatcher().match({.evidence = evidenceAt(kDnsLine, now()), .latest = {}}).value();
  const auto env = environmentNotice(NetworkConflictSignalType::defaultRoute, now());
  ignore(err);
  ignore(env);
  const std::string key = "qirvo_persist.network_conflict_ignored_fingerprints_v1";
  ASSERT_TRUE(host.store.count(key));
  std::vector<std::string> sorted{err.fingerprint.toStdString(), env.fingerprint.toStdString()};
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(host.store.at(key), state::PersistStorage::encodeEntry(records::Json(sorted).dump()));

  // A new process: a fresh container and storage over the same secure store.
  c = makeContainer(persistStorage());
  EXPECT_FALSE(show(err.with(&NetworkConflictNotice::detectedAt, now().addSecs(30))));
  EXPECT_FALSE(show(env));
  EXPECT_EQ(c->read(ignoredConflictFingerprintsProvider).size(), 2u);

  // The secure store fails the first read of the next process: the stored
  // fingerprints survive the next ignore.
  c = makeContainer(persistStorage());
  host.failNext["read"] = 1;
  const auto other = environmentNotice(NetworkConflictSignalType::defaultRoute, now(), "WireGuard");
  EXPECT_TRUE(show(other));
  ignore(other);
  const records::Json stored = records::Json::parse(
      state::PersistStorage::decodeEntry(host.store.at(key)).value().value);
  EXPECT_EQ(stored.size(), 3u);
}

}  // namespace
}  // namespace qirvo::network
