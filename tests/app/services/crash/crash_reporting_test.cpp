// The application's side of crash reporting: the options from the runtime
// configuration, the crash event of a record, the re-send of the saved crash,
// the start, and the provider that follows the remote configuration.
#include <gtest/gtest.h>

#include <QFile>

#include <cmath>
#include <limits>

#include "app/services/remote_config/remote_config_sync.h"
#include "app/shell/crash/crash_manager.h"
#include "app/services/crash/crash_report_config_cache.h"
#include "app/state/persist/persist_providers.h"
#include "app/state/provider/provider_container.h"
#include "qirvo/build_secrets.h"
#include "tests/app/config/wait_task.h"
#include "tests/app/services/crash/crash_reporter_rig.h"
#include "tests/app/state/persist/fake_secure_host.h"
#include "tests/support/async_probe.h"
#include "tests/support/temp_dir.h"

namespace qirvo::shell {
namespace {

using config::test::waitOrThrow;
using standins::CollectedEnvelope;
using standins::CrashCollector;
using standins::ScenarioJson;

const QString kEmpty = QString::fromLatin1(kEmptyCrashEventId);

// Counts lines, not occurrences, in the process-wide viewer buffer. The counts hold for one test
// because SetUp() empties the buffer first.
int logged(const QString& part) {
  int n = 0;
  for (const auto& l : viewerLogBuffer().lines()) n += l.contains(part) ? 1 : 0;
  return n;
}

// Adds the other half of a crash to the rig: a temporary directory for the saved crash file and a
// manager that reads it. The re-send tests write the file, run the re-send and then look at both
// the collector and whether the file is still there.
class CrashReportingTest : public test::CrashReporterRig {
 protected:
  void SetUp() override { viewerLogBuffer().clear(); }
  // The running client is a process-wide setting. Left in place, it would keep a client whose
  // random source points into this fixture, and the next test would start with it.
  void TearDown() override { setRunningCrashReporter(nullptr); }

  // A test passes a reporter when errors recorded during the run should be sent; the re-send tests
  // do without one. Hooks stay off so the test process keeps its own error handling.
  std::unique_ptr<CrashManager> manager(std::shared_ptr<CrashEventReporter> reporter = nullptr) {
    CrashManagerOptions o;
    o.crashLogDirectory = QString::fromStdString(dir.str());
    o.appVersion = QStringLiteral("0.17.5");
    o.reporter = std::move(reporter);
    o.clock = time;
    o.installHooks = false;
    return std::make_unique<CrashManager>(std::move(o));
  }
  void saveCrash(const CrashRecord& r) const {
    qirvo::test::writeFile(dir / "crash_log.json", r.toJson().dump(2));
  }
  bool crashLogExists() const { return QFile::exists(QString::fromStdString((dir / "crash_log.json").string())); }

  // Runs the re-send with the configuration the reporter runs with.
  void resend(CrashManager& m, const std::shared_ptr<CrashReporter>& reporter) {
    waitOrThrow(reportPendingCrashLog(m, [reporter] { return reporter->runtimeConfig(); }, reporter));
  }

  qirvo::test::TempDir dir{"crash-report"};
};

TEST_F(CrashReportingTest, TheCrashEventIsExact) {
  auto reporter = start(deliverAll());
  // Sets the user and the commit tag on the client; without it the event below would lack the user
  // id and git_commit_hash.
  runAppUnderCrashReporter(*reporter, QStringLiteral("inst-1"), {});
  const CrashRecord r = record();
  const QString id = waitOrThrow(reporter->sendCrashRecord(r, r.error, *r.stackTrace, true));
  // The event id is the record's UUID with the dashes removed, so sending the same record again
  // gives the same event id.
  EXPECT_EQ(id, "1b4e28ba2fa14d2b883f0016d3cca427");

  const auto envelopes = collector.envelopes();
  ASSERT_EQ(envelopes.size(), 1u);
  const CollectedEnvelope& envelope = envelopes[0];
  EXPECT_EQ(envelope.header["event_id"], id.toStdString());
  const ScenarioJson event = envelope.item("event")->json();
  EXPECT_EQ(event["event_id"], id.toStdString());
  EXPECT_EQ(event["level"], "fatal");
  EXPECT_EQ(event["logger"], "crash.log");
  EXPECT_EQ(event["message"]["formatted"], "Bad state: boom");
  EXPECT_EQ(event["release"], "qirvo_vpn@" + std::string(build::appVersion()) + "+22a756ce");
  EXPECT_EQ(event["dist"], "macos-1785504764944");
  EXPECT_EQ(event["user"]["id"], "inst-1");
  // The record's local time, sent as the instant it names.
  const QDateTime local = QDateTime::fromString(QStringLiteral("2024-01-01T08:00:00.000"), Qt::ISODateWithMs);
  EXPECT_EQ(event["timestamp"], local.toUTC().toString(Qt::ISODateWithMs).toStdString());
  EXPECT_EQ(event["tags"], (ScenarioJson{{"git_commit_hash", "22a756ce"},
                                         {"crash_id", r.id.toStdString()},
                                         {"crash_source", "Zone"},
                                         {"recovered_crash", "true"}}));
  // payload_bytes must match the attachment to the byte, so one serialised text serves for the
  // size in the context and for the payload check at the end.
  const std::string attachmentText = r.toJson().dump(2);
  EXPECT_EQ(event["contexts"]["crash_log"], (ScenarioJson{{"id", r.id.toStdString()},
                                                           {"source", "Zone"},
                                                           {"platform", "macos 15.0 (Desktop)"},
                                                           {"occurred_at", "2024-01-01T08:00:00.000"},
                                                           {"context", "mode=stdio-direct"},
                                                           {"payload_attachment", "crash-log-" + r.id.toStdString() + ".json"},
                                                           {"payload_bytes", attachmentText.size()},
                                                           {"recovered", true}}));
  EXPECT_EQ(event["exception"]["values"][0]["value"], "Bad state: boom");
  // The stack text starts at the innermost frame, while the event lists frames from the outermost,
  // so the order is reversed.
  EXPECT_EQ(event["exception"]["values"][0]["stacktrace"]["frames"],
            (ScenarioJson{{{"function", "#1 start"}}, {{"function", "#0 main"}}}));

  const auto* attachment = envelope.item("attachment");
  ASSERT_NE(attachment, nullptr);
  EXPECT_EQ(attachment->header["filename"], "crash-log-" + r.id.toStdString() + ".json");
  EXPECT_EQ(attachment->header["content_type"], "application/json");
  EXPECT_EQ(attachment->header["attachment_type"], "event.attachment");
  EXPECT_EQ(attachment->payload, attachmentText);
}

TEST_F(CrashReportingTest, ARecordTimeThatDoesNotParseIsTheTimeOfSending) {
  CrashRecord r = record();
  // Empty, not a date, and month 13: each falls back to the time passed in, so a record with a
  // damaged time can still be sent.
  for (const char* text : {"", "yesterday", "2024-13-01T08:00:00.000"}) {
    r.occurredAt = QString::fromLatin1(text);
    const CrashReportEvent e = crashRecordEvent(r, r.error, {}, false, time->wallNow());
    EXPECT_EQ(e.time, time->wallNow()) << text;
    EXPECT_EQ(e.tags.back().second, "false");
  }
  r.occurredAt = QStringLiteral("2024-01-01T08:00:00.000250");
  // Qt dates stop at milliseconds, so the expected instant is built from the whole milliseconds
  // with the last 250 microseconds added by hand. A parser that rounded to milliseconds would fail
  // here.
  const QDateTime local = QDateTime::fromString(QStringLiteral("2024-01-01T08:00:00.000"), Qt::ISODateWithMs);
  EXPECT_EQ(crashRecordEvent(r, r.error, {}, false, time->wallNow()).time,
            std::chrono::system_clock::time_point(std::chrono::microseconds(local.toMSecsSinceEpoch() * 1000 + 250)));
  // The error text here is empty, which gives an event without an exception, not one with a blank
  // value.
  EXPECT_TRUE(crashRecordEvent(r, QString(), {}, false, time->wallNow()).exceptions.empty()) << "no error object";
}

TEST_F(CrashReportingTest, ACrashRecordedDuringTheRunReachesTheCollectorWithItsTags) {
  auto reporter = start(deliverAll());
  // The manager is given the process-wide reporter, not this client, so the crash reaches the
  // collector because the client is registered here.
  setRunningCrashReporter(reporter);
  runAppUnderCrashReporter(*reporter, QStringLiteral("inst-2"), {});
  auto m = manager(processCrashEventReporter());
  m->init();
  m->recordError(QStringLiteral("core gone"), QStringLiteral("CoreController.init"));

  ASSERT_TRUE(qirvo::test::spinUntil([&] { return collector.envelopes().size() == 1; }));
  const ScenarioJson event = collector.envelopes()[0].item("event")->json();
  const auto pending = m->readPendingCrash();
  ASSERT_TRUE(pending);
  EXPECT_EQ(event["tags"]["crash_id"], pending->id.toStdString());
  EXPECT_EQ(event["tags"]["crash_source"], "CoreController.init");
  EXPECT_EQ(event["tags"]["recovered_crash"], "false");
  EXPECT_EQ(event["tags"]["git_commit_hash"], "22a756ce");
  EXPECT_TRUE(crashLogExists()) << "the real-time submission never deletes the file";
}

TEST_F(CrashReportingTest, TheRunnersResendGoesThroughTheRunningClient) {
  auto reporter = start(deliverAll());
  setRunningCrashReporter(reporter);
  auto m = manager();
  saveCrash(record());
  startPendingCrashLogResend(*m);
  // The file is deleted after the collector has accepted the event, so once it is gone the
  // envelope is already there and needs no second wait.
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return !crashLogExists(); }));
  ASSERT_EQ(collector.envelopes().size(), 1u);
  EXPECT_EQ(collector.envelopes()[0].header["event_id"], "1b4e28ba2fa14d2b883f0016d3cca427");
}

TEST_F(CrashReportingTest, UploadSwitchedOffLeavesThePendingFileAlone) {
  for (bool enabled : {true, false}) {
    CrashReportRuntimeConfig c = deliverAll();
    c.enabled = enabled;
    // The first pass has reporting on and upload off, the second the reverse. Either switch alone
    // blocks the re-send, and neither may delete the file, or the crash would be lost before it
    // was ever sent.
    c.crashLogUploadEnabled = !enabled;  // one of the two off
    auto reporter = start(c);
    auto m = manager();
    saveCrash(record());
    resend(*m, reporter);
    EXPECT_TRUE(crashLogExists()) << enabled;
    EXPECT_EQ(waitOrThrow(reporter->sendCrashRecord(record(), QStringLiteral("e"), {}, true)), kEmpty);
  }
  // One line for each pass: the re-send logs the skip, while the direct sendCrashRecord() call
  // answers the empty id without adding another.
  EXPECT_EQ(logged(QStringLiteral("[SENTRY_CRASH] 崩溃日志上报已关闭，跳过")), 2);
  EXPECT_TRUE(collector.envelopes().empty());
}

TEST_F(CrashReportingTest, AnUndeliveredResendKeepsTheFileUntilALaterStartDeliversIt) {
  using Fault = CrashCollector::Fault;
  enum class Down { serverError, hang, refused, sampledOut };
  for (Down down : {Down::serverError, Down::hang, Down::refused, Down::sampledOut}) {
    collector.clear();
    viewerLogBuffer().clear();
    saveCrash(record());
    auto m = manager();
    CrashReportRuntimeConfig c = deliverAll();
    // With a rate of 0 the client drops the event itself, even at the rig's draw of 0.0. To the
    // re-send this is the same as a failed delivery: the empty id comes back and the file stays.
    if (down == Down::sampledOut) c.sampleRate = 0;
    collector.setFault(down == Down::serverError ? Fault::serverError : down == Down::hang ? Fault::hang : Fault::none);
    auto reporter = start(c, false,
                          down == Down::refused ? QString::fromStdString(CrashCollector::refusingDsn(kKey)) : QString());
    auto probe = qirvo::test::startProbe(
        reportPendingCrashLog(*m, [reporter] { return reporter->runtimeConfig(); }, reporter));
    // Only the hanging pass needs the clock. The envelope must arrive first; advancing earlier
    // could use up the time before the limit has begun to run.
    if (down == Down::hang) {
      ASSERT_TRUE(qirvo::test::spinUntil([&] { return collector.envelopes().size() == 1; }));
      time->advance(settings.deliveryTimeout);
    }
    ASSERT_TRUE(qirvo::test::spinUntil([&] { return probe.done(); })) << int(down);
    EXPECT_TRUE(probe.succeeded());
    EXPECT_TRUE(crashLogExists()) << int(down);
    EXPECT_EQ(logged(QStringLiteral("[SENTRY_CRASH] 崩溃日志补报未送达，保留本地文件")), 1) << int(down);

    // The next start, with the collector back.
    collector.setFault(Fault::none);
    auto next = start(deliverAll());
    resend(*m, next);
    EXPECT_FALSE(crashLogExists()) << int(down);
    EXPECT_EQ(logged(QStringLiteral("[CRASH] 崩溃日志已清除")), 1);
    EXPECT_EQ(logged(QStringLiteral("[SENTRY_CRASH] 崩溃日志补报成功，已清理本地文件")), 1);
    const auto envelopes = collector.envelopes();
    ASSERT_FALSE(envelopes.empty());
    // Passes that reached the failing collector have left an earlier envelope as well, so the last
    // one is checked and no fixed count is expected.
    EXPECT_EQ(envelopes.back().status, 200);
    EXPECT_EQ(envelopes.back().item("event")->json()["tags"]["recovered_crash"], "true");
  }
}

TEST_F(CrashReportingTest, WhatIsNotAUsableRecordIsDeletedOrLeft) {
  auto reporter = start(deliverAll());
  auto m = manager();
  resend(*m, reporter);  // no file: nothing
  // An empty file counts as no crash and is left alone, while the JSON array further down parses
  // but is no record. That one is deleted, since it could never be sent and would come back at
  // every start.
  qirvo::test::writeFile(dir / "crash_log.json", "");
  resend(*m, reporter);
  EXPECT_TRUE(crashLogExists()) << "an empty file is no crash and stays";
  qirvo::test::writeFile(dir / "crash_log.json", "[1, 2]");
  resend(*m, reporter);
  EXPECT_FALSE(crashLogExists()) << "an unusable record is deleted";
  EXPECT_TRUE(collector.envelopes().empty());
}

class ThrowingReporter final : public CrashEventReporter {
 public:
  // The co_return after the throw is never reached but makes this function a coroutine. The
  // exception is then held in the task and appears where the task is awaited; without it the throw
  // would leave the call itself.
  QCoro::Task<QString> sendCrashRecord(CrashRecord, QString, QString, bool) override {
    throw std::runtime_error("transport exploded");
    co_return QString();
  }
  QString captureEvent(const CrashReportEvent&) override { return {}; }
};

TEST_F(CrashReportingTest, AFailingResendKeepsTheFileAndSaysWhy) {
  auto m = manager();
  saveCrash(record());
  waitOrThrow(reportPendingCrashLog(*m, [] { return CrashReportRuntimeConfig{}; }, std::make_shared<ThrowingReporter>()));
  EXPECT_TRUE(crashLogExists());
  EXPECT_EQ(logged(QStringLiteral("[SENTRY_CRASH] 崩溃日志补报失败，保留文件待重试: ")), 1);
  EXPECT_EQ(logged(QStringLiteral("transport exploded")), 2);
}

TEST_F(CrashReportingTest, WithoutARunningClientNothingIsSentAndTheDefaultsAreInForce) {
  setRunningCrashReporter(nullptr);
  EXPECT_EQ(currentCrashReportConfig(), CrashReportRuntimeConfig{});
  CrashReportRuntimeConfig off;
  off.enabled = false;
  // With no client to take it, the configuration has no effect: the defaults are still read back
  // afterwards, with reporting not switched off.
  applyCrashReportConfig(off);
  EXPECT_EQ(currentCrashReportConfig(), CrashReportRuntimeConfig{});
  EXPECT_EQ(waitOrThrow(sendCrashRecord(record(), QStringLiteral("e"), {}, false)), kEmpty);
  EXPECT_EQ(processCrashEventReporter()->captureEvent(CrashReportEvent{}), kEmpty);
  EXPECT_FALSE(processCrashReportClient()->isEnabled());
}

TEST_F(CrashReportingTest, StartingRunsTheAppUnderTheClientsScope) {
  auto reporter = std::make_shared<CrashReporter>(settings);
  CrashReportingStart s;
  s.installationId = []() -> QCoro::Task<QString> { co_return QStringLiteral("inst-9"); };
  s.osMajorVersion = []() -> QCoro::Task<std::int64_t> { co_return 26; };
  s.reporter = reporter;
  s.dsn = QString::fromStdString(collector.dsn(kKey));
  s.sampling = &sampling;
  int ran = 0;
  CrashReportRuntimeConfig c = deliverAll();
  c.maxBreadcrumbs = 7;
  waitOrThrow(startCrashReporting([&] { ++ran; }, c, s));

  EXPECT_EQ(ran, 1);
  EXPECT_EQ(runningCrashReporter(), reporter);
  EXPECT_TRUE(processCrashReportClient()->isEnabled());
  EXPECT_EQ(currentCrashReportConfig(), c);
  EXPECT_EQ(reporter->userId(), "inst-9");
  EXPECT_EQ(reporter->tags(), (std::vector<std::pair<QString, QString>>{{"git_commit_hash", "22a756ce"}}));
  EXPECT_EQ(reporter->logAttributes(), (std::vector<std::pair<QString, QString>>{{"installation_id", "inst-9"}}));
  EXPECT_FALSE(reporter->options().nativeCrashHandling);
  EXPECT_EQ(logged(QStringLiteral("Sentry initialized")), 1);

  CrashReportRuntimeConfig later = c;
  later.maxBreadcrumbs = 3;
  later.sampleRate = 0.25;
  // A running client takes the new limit and rate at once, without a restart. The log and replay
  // session rates are different: a change to them waits for the next start.
  applyCrashReportConfig(later);
  EXPECT_EQ(currentCrashReportConfig(), later);
  EXPECT_EQ(reporter->options().maxBreadcrumbs, 3);
  EXPECT_EQ(reporter->options().sampleRate, 0.25);
}

TEST_F(CrashReportingTest, TheNativeSwitchIsOffAboveMacos25) {
  struct Row {
    std::int64_t major;
    bool native;
  } rows[] = {{15, true}, {25, true}, {26, false}, {27, false}};
  for (const Row& r : rows)
    EXPECT_EQ(crashReportOptions({}, r.major, {}, sampling).nativeCrashHandling, r.native) << r.major;
}

TEST_F(CrashReportingTest, OptionsFollowTheConfigurationAndCarryReplayMasking) {
  CrashReportRuntimeConfig c;
  c.sampleRate = 7;  // clamped
  const CrashReporterOptions on = crashReportOptions(c, 15, QStringLiteral("https://k@h/2"), sampling);
  EXPECT_EQ(on.dsn, "https://k@h/2");
  // The options keep the clamped configuration, not the one passed in: the rate of 7 becomes 1.0.
  // The other rates checked here are the defaults of a fresh configuration.
  EXPECT_EQ(on.config, c.clamped());
  EXPECT_EQ(on.sampleRate, 1.0);
  EXPECT_EQ(on.tracesSampleRate, 0.01);
  EXPECT_EQ(on.profilesSampleRate, 1.0);
  EXPECT_EQ(on.replaySessionSampleRate, 0.01);
  EXPECT_EQ(on.replayOnErrorSampleRate, 0.1);
  EXPECT_EQ(on.maxBreadcrumbs, 100);
  EXPECT_EQ(on.maxAttachmentBytes, 16'777'216);
  EXPECT_TRUE(on.maskAllText);
  EXPECT_TRUE(on.maskAllImages);
  EXPECT_EQ(on.release, releaseText());
  EXPECT_EQ(on.dist, distText());
  ASSERT_EQ(on.replayMaskRules.size(), 1u);
  EXPECT_EQ(on.replayMaskRules[0].name, "FiniteReplayMaskBounds");
  EXPECT_EQ(on.replayMaskRules[0].description, "Skip replay masks whose render bounds are not drawable.");
  EXPECT_EQ(on.replayMaskRules[0].kinds,
            (std::vector<ReplayComponentKind>{ReplayComponentKind::plainText, ReplayComponentKind::richText,
                                              ReplayComponentKind::editableText, ReplayComponentKind::image}));

  // Logs need reporting, logs and this process's sampling all on.
  CrashReportLogSampling never([] { return std::int64_t(9'999); });
  struct Row {
    bool enabled, enableLogs;
    CrashReportLogSampling* sampling;
    bool logs;
  } rows[] = {{true, true, &sampling, true},
              {false, true, &sampling, false},
              {true, false, &sampling, false},
              {true, true, &never, false}};
  // Each of the last three rows switches off one of the conditions, so a missing check shows up in
  // its own row. The last one draws 9,999, which is not sampled at the default log rate.
  for (const Row& r : rows) {
    CrashReportRuntimeConfig x;
    x.enabled = r.enabled;
    x.enableLogs = r.enableLogs;
    EXPECT_EQ(crashReportOptions(x, 15, {}, *r.sampling).enableLogs, r.logs) << r.enabled << r.enableLogs;
  }
}

TEST_F(CrashReportingTest, TheMaskRuleLeavesOnlyUndrawableBoundsUnmasked) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  using K = ReplayComponentKind;
  using D = ReplayMaskDecision;
  struct Row {
    K kind;
    std::optional<ScreenRect> rect;
    D decision;
  } rows[] = {
      {K::plainText, ScreenRect{0, 0, 10, 10}, D::defaultMasking},
      {K::plainText, ScreenRect{0, 0, inf, 10}, D::unmasked},
      {K::richText, ScreenRect{-inf, 0, 10, 10}, D::unmasked},
      {K::editableText, ScreenRect{0, nan, 10, 10}, D::unmasked},
      {K::image, ScreenRect{0, 0, 10, -inf}, D::unmasked},
      {K::image, std::nullopt, D::defaultMasking},
      {K::other, ScreenRect{0, 0, inf, inf}, D::defaultMasking},
      {K::plainText, ScreenRect{-1e308, -1e308, 1e308, 1e308}, D::defaultMasking},
  };
  // Masking is given up only when a maskable kind has an infinite or NaN number in its bounds. A
  // missing rectangle keeps the default, as does K::other even with infinite bounds. The last row
  // is finite, yet 1e308 minus -1e308 exceeds the double range, so the four numbers must be tested
  // themselves, not a difference computed from them.
  for (const Row& r : rows) EXPECT_EQ(finiteReplayMaskBounds(r.kind, r.rect), r.decision) << int(r.kind);
}

TEST_F(CrashReportingTest, RatesAreWrittenShortWithOneDecimalAtLeast) {
  struct Row {
    double rate;
    const char* text;
  } rows[] = {{0.01, "0.01"}, {0.5, "0.5"}, {1.0, "1.0"}, {0.0, "0.0"}, {0.125, "0.125"}, {0.1, "0.1"}};
  // Whole rates keep one decimal, so 1.0 is not written as 1, and the others get just the digits
  // they need. The rate-change warnings are expected in the same form, such as 0.01 -> 0.5.
  for (const Row& r : rows) EXPECT_EQ(crashReportRateText(r.rate), r.text) << r.rate;
}

TEST_F(CrashReportingTest, TheDsnNamesTheProjectKeyAndARandomHostOncePerProcess) {
  const QString dsn = crashReportDsn();
  // The second call must answer the same text: the host label is random, and a fresh one for every
  // call would spread one process's reports over several hosts.
  EXPECT_EQ(crashReportDsn(), dsn);
  const QString pattern = QStringLiteral("^https://%1@[a-z0-9]{8}\\.%2/2$")
                              .arg(QString::fromUtf8(build::crashReportKey().data()),
                                   QRegularExpression::escape(QString::fromUtf8(build::crashReportDomain().data())));
  EXPECT_TRUE(QRegularExpression(pattern).match(dsn).hasMatch()) << dsn.toStdString();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$"))
                  .match(QString::fromUtf8(build::crashReportKey().data()))
                  .hasMatch());

  const auto parsed = CrashReportDsn::parse(QStringLiteral("https://abc@x.example/2"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->envelopeUrl().toString(), "https://x.example/api/2/envelope/");
  EXPECT_EQ(parsed->publicKey, "abc");
  EXPECT_EQ(parsed->text(), "https://abc@x.example/2");
  EXPECT_TRUE(parsed->authHeader().contains("sentry_key=abc"));
  // The port and the http scheme must survive, and the project number moves from the end of the
  // DSN into the middle of the envelope path.
  EXPECT_EQ(CrashReportDsn::parse(QStringLiteral("http://k@127.0.0.1:8080/2"))->envelopeUrl().toString(),
            "http://127.0.0.1:8080/api/2/envelope/");
  // In turn: no text, no key, no project, a path before the project, another scheme and no URL at
  // all. Each gives no DSN rather than a half-filled one.
  for (const char* bad : {"", "https://x.example/2", "https://k@x.example/", "https://k@x.example/a/2",
                          "ftp://k@x.example/2", "not a url"})
    EXPECT_FALSE(CrashReportDsn::parse(QString::fromLatin1(bad))) << bad;
}

// Adds a provider container with secure storage on a fake host, so that a published remote
// configuration can be followed to both the running client and the saved cache.
class CrashReportSyncTest : public CrashReportingTest {
 protected:
  void SetUp() override {
    CrashReportingTest::SetUp();
    container = std::make_unique<state::ProviderContainer>(
        std::vector<state::Override>{state::secureStorageProvider.overrideWithValue(storage)});
  }
  void TearDown() override {
    // The container goes first, while the client is still registered, so nothing in it outlives
    // the running client that it reports to.
    container.reset();
    CrashReportingTest::TearDown();
  }
  void publish(bool synced, const CrashReportRuntimeConfig& c) {
    state::RemoteConfigState s = state::defaultRemoteConfigState();
    s.isRemoteSynced = synced;
    s.sentryConfig = c;
    container->readNotifier(services::remoteConfigStateStoreProvider)->publish(s);
    settle();
  }
  std::optional<CrashReportRuntimeConfig> cached() {
    // A new cache object on the same storage reads what was really saved, not a value some other
    // object still holds.
    return waitOrThrow(CrashReportConfigCache(storage).load());
  }

  // The host and the storage are built from the messenger, so it is declared before them and
  // destroyed after them.
  platform::Messenger messenger;
  qirvo::test::FakeSecureHost host{messenger};
  std::shared_ptr<state::SecureStorage> storage = std::make_shared<state::SecureStorage>(messenger);
  std::unique_ptr<state::ProviderContainer> container;
};

TEST_F(CrashReportSyncTest, ARemoteLogRateChangeWarnsAndWaitsForTheNextStart) {
  // This process was not sampled for logs at 0.01; a draw of 0.01 would be at 0.5.
  CrashReportLogSampling drawn([] { return std::int64_t(100); });
  CrashReportRuntimeConfig start = deliverAll();
  // 100 stands for a draw of 0.01. That is not below the rate of 0.01, so this run forwards no
  // logs, though the same draw would pass at 0.5.
  start.logSessionSampleRate = 0.01;
  auto reporter = std::make_shared<CrashReporter>(settings);
  reporter->start(crashReportOptions(start, 15, QString::fromStdString(collector.dsn(kKey)), drawn));
  setRunningCrashReporter(reporter);
  EXPECT_FALSE(reporter->options().enableLogs);

  EXPECT_TRUE(container->read(crashReportConfigSyncProvider));
  EXPECT_FALSE(cached()) << "nothing synced yet";
  CrashReportRuntimeConfig remote = start;
  remote.logSessionSampleRate = 0.5;
  remote.maxBreadcrumbs = 5;
  publish(true, remote);

  EXPECT_EQ(logged(QStringLiteral("[SENTRY] RemoteConfig 更新了日志采样率，将于下次启动生效：0.01 -> 0.5")), 1);
  EXPECT_EQ(logged(QStringLiteral("Replay 采样率")), 0);
  EXPECT_FALSE(reporter->options().enableLogs) << "forwarding keeps this run's decision";
  EXPECT_EQ(reporter->options().maxBreadcrumbs, 5) << "the rest applies at once";
  EXPECT_EQ(cached(), remote);

  CrashReportRuntimeConfig replay = remote;
  replay.replaySessionSampleRate = 1.0;
  publish(true, replay);
  EXPECT_EQ(logged(QStringLiteral(
                "[SENTRY] RemoteConfig 更新了 Replay 采样率，将于下次启动生效：session 0.01 -> 1.0, onError 0.1 -> 0.1")),
            1);
  // The second state is compared with the first one, 0.5 with 0.5, not with the 0.01 this process
  // started at; otherwise the log warning would come again.
  EXPECT_EQ(logged(QStringLiteral("日志采样率")), 1) << "no second log-rate warning";
  EXPECT_EQ(cached(), replay);
}

TEST_F(CrashReportSyncTest, AnUnsyncedStateChangesNothing) {
  auto reporter = start(deliverAll());
  setRunningCrashReporter(reporter);
  container->read(crashReportConfigSyncProvider);
  CrashReportRuntimeConfig off = deliverAll();
  off.enabled = false;
  // An unsynced state must reach neither the client nor the cache, or reporting switched off here
  // could last into the next start.
  publish(false, off);
  EXPECT_TRUE(currentCrashReportConfig().enabled);
  EXPECT_FALSE(cached());
  EXPECT_EQ(logged(QStringLiteral("[SENTRY]")), 0);
}

}  // namespace
}  // namespace qirvo::shell
