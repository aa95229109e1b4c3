// The crash-reporting client against the stand-in collector: the filters,
// sampling, the scope, the breadcrumb ring, structured logs, attachments and
// the delivery of envelopes.
#include <gtest/gtest.h>

#include <QUuid>

#include "app/services/crash/crash_reporter.h"
#include "app/services/crash/crash_reporting.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/crash_report_log_output.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/state/async/fake_time.h"
#include "qirvo/build_secrets.h"
#include "tests/app/config/wait_task.h"
#include "tests/app/services/crash/crash_reporter_rig.h"
#include "tests/support/async_probe.h"

namespace qirvo::shell {
namespace {

using config::test::waitOrThrow;
using standins::CollectedEnvelope;
using standins::CrashCollector;
using test::CrashReporterRig;

// Answered in place of an event id when an event is dropped or not accepted, so the tests compare
// against it to tell sent from unsent.
const QString kEmpty = QString::fromLatin1(kEmptyCrashEventId);

// Carries no exception, so whether the event counts as an error rests on its level alone unless a
// test adds one.
CrashReportEvent errorEvent(const QString& level = QStringLiteral("error")) {
  CrashReportEvent e;
  e.level = level;
  e.message = QStringLiteral("went wrong");
  return e;
}

int countCategory(const std::vector<CrashReportBreadcrumb>& crumbs, const char* category) {
  return static_cast<int>(std::count_if(crumbs.begin(), crumbs.end(),
                                        [&](const CrashReportBreadcrumb& b) { return b.category == category; }));
}

bool hasAttachment(const CrashReportEvent& e, const char* name) {
  return std::any_of(e.attachments.begin(), e.attachments.end(),
                     [&](const CrashReportAttachment& a) { return a.fileName == name; });
}

class CrashReporterTest : public CrashReporterRig {};

// captureEvent() answers at once while deliverEvent() is awaited, so both paths are checked. The
// options read back show that disabling sets the rates and the breadcrumb limit to zero, even
// though deliverAll() asked for a rate of 1.0.
TEST_F(CrashReporterTest, DisabledDropsEveryKindAndSendsNothing) {
  CrashReportRuntimeConfig c = deliverAll();
  c.enabled = false;
  auto reporter = start(c);

  EXPECT_EQ(reporter->captureEvent(errorEvent()), kEmpty);
  EXPECT_EQ(waitOrThrow(reporter->deliverEvent(errorEvent())), kEmpty);
  EXPECT_FALSE(reporter->acceptsTransaction());
  reporter->addBreadcrumb({time->wallNow(), QStringLiteral("tap"), QStringLiteral("ui")});
  EXPECT_TRUE(reporter->breadcrumbs().empty());
  reporter->captureLog({CrashReportLogLevel::error, QStringLiteral("line"), {}});
  // An empty batch flushes successfully: with nothing to send, the answer is true and no envelope
  // goes out.
  EXPECT_TRUE(waitOrThrow(reporter->flushLogs())) << "nothing batched";
  EXPECT_EQ(waitOrThrow(reporter->sendCrashRecord(record(), QStringLiteral("boom"), {}, false)), kEmpty);

  const auto options = reporter->options();
  EXPECT_EQ(options.maxBreadcrumbs, 0);
  EXPECT_EQ(options.sampleRate, 0);
  EXPECT_EQ(options.tracesSampleRate, 0);
  EXPECT_EQ(options.profilesSampleRate, 0);
  EXPECT_EQ(options.replaySessionSampleRate, 0);
  EXPECT_EQ(options.replayOnErrorSampleRate, 0);
  EXPECT_FALSE(options.enableLogs);
  // An envelope sent by mistake could still be queued work, so the loop is pumped before the
  // collector is found empty.
  settle();
  EXPECT_TRUE(collector.envelopes().empty());
}

TEST_F(CrashReporterTest, OnlyErrorsAndEventsWithExceptionsCarryTheRecentLog) {
  auto reporter = start(deliverAll());
  recent.write(logRecord(AppLogLevel::info, "starting"));
  recent.write(logRecord(AppLogLevel::error, "it broke"));

  struct Row {
    const char* level;
    bool exception;
    bool carries;
  } rows[] = {{"info", false, false}, {"warning", false, false}, {"error", false, true},
              {"fatal", false, true}, {"info", true, true}};
  // Either condition is enough: info with an exception carries both lines, while warning without
  // one carries none. The two ring entries account for the count of 2, and the attachment follows
  // the same rule.
  for (const Row& r : rows) {
    CrashReportEvent e = errorEvent(QString::fromLatin1(r.level));
    if (r.exception) e.exceptions.push_back({QStringLiteral("E"), QStringLiteral("v"), {}});
    const auto prepared = reporter->prepareEvent(e);
    ASSERT_TRUE(prepared) << r.level;
    EXPECT_EQ(countCategory(prepared->breadcrumbs, "app.log"), r.carries ? 2 : 0) << r.level << r.exception;
    EXPECT_EQ(hasAttachment(*prepared, "recent-logs.txt"), r.carries) << r.level << r.exception;
  }
}

TEST_F(CrashReporterTest, RecentLogBreadcrumbsKeepToTheMinimumLevelAndTheRoomLeft) {
  CrashReportRuntimeConfig c = deliverAll();
  // This lets two of the three lines below through as breadcrumbs; the info line can show up in
  // the attachment alone.
  c.logLevelMin = QStringLiteral("warn");
  c.maxBreadcrumbs = 100;
  auto reporter = start(c);
  recent.write(logRecord(AppLogLevel::info, "quiet"));
  recent.write(logRecord(AppLogLevel::warning, "careful"));
  recent.write(logRecord(AppLogLevel::error, "broken"));

  const auto prepared = reporter->prepareEvent(errorEvent());
  ASSERT_TRUE(prepared);
  ASSERT_EQ(prepared->breadcrumbs.size(), 2u);
  EXPECT_TRUE(prepared->breadcrumbs[0].message.endsWith("careful"));
  EXPECT_EQ(prepared->breadcrumbs[0].level, "warning");
  EXPECT_EQ(prepared->breadcrumbs[1].level, "error");
  EXPECT_EQ(prepared->breadcrumbs[1].category, "app.log");
  EXPECT_EQ(prepared->breadcrumbs[1].type, "debug");
  EXPECT_EQ(prepared->breadcrumbs[1].time, time->wallNow());
  // The attachment holds every entry, whatever its level, oldest first.
  const auto logs = std::find_if(prepared->attachments.begin(), prepared->attachments.end(),
                                 [](const auto& a) { return a.fileName == "recent-logs.txt"; });
  ASSERT_NE(logs, prepared->attachments.end());
  // Three entries give three pieces only if no newline follows the last one; a trailing newline
  // would add an empty fourth.
  const QStringList lines = QString::fromUtf8(logs->bytes).split('\n');
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines[0].endsWith("quiet"));
  EXPECT_TRUE(lines[2].endsWith("broken"));
  EXPECT_EQ(logs->contentType, "text/plain");
  EXPECT_EQ(logs->attachmentType, "event.attachment");

  // Room is what maxBreadcrumbs leaves beside the event's own.
  struct Row {
    int existing;
    int added;
  } rows[] = {{100, 0}, {99, 1}, {98, 2}, {101, 0}};
  // Two lines pass the level, so 98 own crumbs leave room for both, 99 for one and 100 for none.
  // An event already at 101 must not turn the room negative. The attachment is not bound by this
  // limit.
  for (const Row& r : rows) {
    CrashReportEvent e = errorEvent();
    for (int i = 0; i < r.existing; ++i) e.breadcrumbs.push_back({time->wallNow(), QStringLiteral("own"), QStringLiteral("ui")});
    const auto p = reporter->prepareEvent(e);
    ASSERT_TRUE(p);
    EXPECT_EQ(countCategory(p->breadcrumbs, "app.log"), r.added) << r.existing;
    EXPECT_TRUE(hasAttachment(*p, "recent-logs.txt")) << r.existing;
  }
}

TEST_F(CrashReporterTest, AnEmptyRecentLogGivesNoAttachment) {
  auto reporter = start(deliverAll());
  const auto prepared = reporter->prepareEvent(errorEvent());
  ASSERT_TRUE(prepared);
  EXPECT_FALSE(hasAttachment(*prepared, "recent-logs.txt"));
}

TEST_F(CrashReporterTest, LongLinesAreCutToMaxLogLength) {
  CrashReportRuntimeConfig c = deliverAll();
  auto reporter = start(c);
  // Longer than the 8192 characters that are kept, so both the breadcrumb and the structured log
  // have to cut it.
  const QString line(10'000, QLatin1Char('x'));
  recent.write(logRecord(AppLogLevel::error, line.toStdString()));

  const QString expected = QString(8192, QLatin1Char('x')) + QStringLiteral("… (truncated)");
  const auto prepared = reporter->prepareEvent(errorEvent());
  ASSERT_TRUE(prepared);
  ASSERT_EQ(countCategory(prepared->breadcrumbs, "app.log"), 1);
  // The ring's text carries the line's prefix; what is cut is the whole text.
  EXPECT_EQ(prepared->breadcrumbs.back().message.size(), 8192 + QStringLiteral("… (truncated)").size());
  EXPECT_TRUE(prepared->breadcrumbs.back().message.endsWith(QStringLiteral("x… (truncated)")));

  reporter->captureLog({CrashReportLogLevel::error, line, {}});
  // The batch delay runs on fake time that nobody advances here, so flushing is what sends the
  // line.
  ASSERT_TRUE(waitOrThrow(reporter->flushLogs()));
  const auto envelopes = collector.envelopes();
  ASSERT_EQ(envelopes.size(), 1u);
  const auto items = envelopes[0].item("log")->json()["items"];
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(QString::fromStdString(items[0]["body"].get<std::string>()), expected);
}

// The limit counts whole characters, while QString::size() counts UTF-16 units. 255 letters and
// the pair are 257 units but 256 characters, so they pass uncut; one more letter brings the
// suffix. The suffix comes on top of the limit instead of using part of it.
TEST_F(CrashReporterTest, CuttingCountsCharactersAndNeverSplitsOne) {
  const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character, two UTF-16 units
  const QString suffix = QStringLiteral("… (truncated)");
  struct Row {
    QString text;
    int max;
    QString expected;
  } rows[] = {
      {QString(255, 'a'), 256, QString(255, 'a')},
      {QString(256, 'a'), 256, QString(256, 'a')},
      {QString(257, 'a'), 256, QString(256, 'a') + suffix},
      {QString(255, 'a') + pair, 256, QString(255, 'a') + pair},
      {QString(255, 'a') + pair + 'b', 256, QString(255, 'a') + pair + suffix},
      {QString(256, 'a') + pair, 256, QString(256, 'a') + suffix},
      {pair.repeated(257), 256, pair.repeated(256) + suffix},
      {QStringLiteral("ééé"), 2, QStringLiteral("éé") + suffix},
      {QString(), 256, QString()},
  };
  for (const Row& r : rows) {
    const QString cut = cutCrashReportText(r.text, r.max);
    EXPECT_EQ(cut, r.expected) << r.text.size() << " " << r.max;
    // A cut through a surrogate pair would leave a lone half, which UTF-8 cannot hold, so the
    // round trip would give a different string.
    EXPECT_EQ(QString::fromUtf8(cut.toUtf8()), cut) << "valid UTF-8 both ways";
  }
}

TEST_F(CrashReporterTest, SamplingDropsBelowTheDrawAndAnswersTheEmptyId) {
  struct Row {
    double rate;
    double draw;
    bool sent;
  } rows[] = {{0.0, 0.0, false}, {0.5, 0.4999, true}, {0.5, 0.5, false}, {1.0, 0.9999, true}};
  // An event goes out when the draw is below the rate: 0.4999 passes at 0.5 but 0.5 itself does
  // not, and at 0.0 not even a draw of 0.0 does. Since two rows pass, the collector holds two
  // envelopes after the loop.
  for (const Row& r : rows) {
    CrashReportRuntimeConfig c = deliverAll();
    c.sampleRate = r.rate;
    auto reporter = start(c);
    // The client's random source reads this member at the moment of the draw, so setting it after
    // start() still takes effect.
    nextDraw = r.draw;
    const QString id = waitOrThrow(reporter->deliverEvent(errorEvent()));
    EXPECT_EQ(id != kEmpty, r.sent) << r.rate << " " << r.draw;
    reporter->close();
  }
  EXPECT_EQ(collector.envelopes().size(), 2u);
}

TEST_F(CrashReporterTest, AttachmentsOverTheLimitAreLeftOut) {
  CrashReportRuntimeConfig c = deliverAll();
  c.maxAttachmentBytes = 65'536;
  auto reporter = start(c);
  CrashReportEvent e;
  e.level = QStringLiteral("info");
  // Sizes just below, at and just above the limit: 65,536 bytes still goes, 65,537 does not. The
  // one too large is dropped by itself and the event is still sent with the others.
  for (int size : {65'535, 65'536, 65'537}) {
    CrashReportAttachment a;
    a.fileName = QString::number(size);
    a.bytes = QByteArray(size, 'z');
    e.attachments.push_back(a);
  }
  ASSERT_NE(waitOrThrow(reporter->deliverEvent(e)), kEmpty);
  const auto envelopes = collector.envelopes();
  ASSERT_EQ(envelopes.size(), 1u);
  std::vector<std::string> names;
  for (const auto* item : envelopes[0].itemsOf("attachment")) names.push_back(item->header["filename"]);
  EXPECT_EQ(names, (std::vector<std::string>{"65535", "65536"}));
  EXPECT_EQ(envelopes[0].itemsOf("attachment")[1]->payload.size(), 65'536u);
}

TEST_F(CrashReporterTest, TheBreadcrumbRingKeepsTheNewestMaxBreadcrumbs) {
  CrashReportRuntimeConfig c = deliverAll();
  c.maxBreadcrumbs = 3;
  auto reporter = start(c);
  // The fourth crumb pushes out the first, leaving 2, 3 and 4.
  for (int i = 1; i <= 4; ++i) reporter->addBreadcrumb({time->wallNow(), QString::number(i), QStringLiteral("ui")});
  const auto crumbs = reporter->breadcrumbs();
  ASSERT_EQ(crumbs.size(), 3u);
  EXPECT_EQ(crumbs.front().message, "2");
  EXPECT_EQ(crumbs.back().message, "4");

  // The ring goes with the event, under the same limit as the event's own.
  CrashReportEvent e = errorEvent(QStringLiteral("info"));
  e.breadcrumbs.push_back({time->wallNow(), QStringLiteral("own"), QStringLiteral("ui")});
  const auto prepared = reporter->prepareEvent(e);
  ASSERT_TRUE(prepared);
  // The client's crumbs come before the event's own. 2, 3, 4 and own are one too many, so the
  // oldest goes and 3, 4 and own remain.
  ASSERT_EQ(prepared->breadcrumbs.size(), 3u);
  EXPECT_EQ(prepared->breadcrumbs.front().message, "3");
  EXPECT_EQ(prepared->breadcrumbs.back().message, "own");

  c.maxBreadcrumbs = 0;
  auto none = start(c);
  // A limit of 0 must switch the ring off instead of keeping one crumb or running without a bound.
  none->addBreadcrumb({time->wallNow(), QStringLiteral("x"), QStringLiteral("ui")});
  EXPECT_TRUE(none->breadcrumbs().empty());
}

TEST_F(CrashReporterTest, ConsoleLinesBecomeBreadcrumbsWhileTheClientRuns) {
  std::vector<QByteArray> printed;
  // The client wraps the print function in place when it starts, so the recorder has to be
  // installed first. It holds a reference to printed and must be replaced before that vector goes
  // away.
  const ConsoleWrite before = replaceDebugPrint([&](const QByteArray& t) { printed.push_back(t); });
  {
    auto reporter = start(deliverAll(), /*wrapConsole=*/true);
    debugPrint("hello console");
    ASSERT_EQ(reporter->breadcrumbs().size(), 1u);
    EXPECT_EQ(reporter->breadcrumbs()[0].message, "hello console");
    EXPECT_EQ(reporter->breadcrumbs()[0].category, "console");
    // Closing stops the recording but keeps the crumbs already taken, and the print function works
    // on without the client.
    reporter->close();
    debugPrint("after");
    EXPECT_EQ(reporter->breadcrumbs().size(), 1u);
  }
  EXPECT_EQ(printed, (std::vector<QByteArray>{"hello console", "after"})) << "the previous print still prints";
  replaceDebugPrint(before);
}

TEST_F(CrashReporterTest, StructuredLogsGoInBatchesAtTheMinimumLevel) {
  CrashReportRuntimeConfig c = deliverAll();
  c.logLevelMin = QStringLiteral("warning");
  auto reporter = start(c);
  // An attribute set on the client is added to lines captured later, beside the line's own, as the
  // first item shows with installation_id and n.
  reporter->setLogAttribute(QStringLiteral("installation_id"), QStringLiteral("inst-1"));
  reporter->captureLog({CrashReportLogLevel::info, QStringLiteral("below"), {}});
  reporter->captureLog({CrashReportLogLevel::warn, QStringLiteral("at"), {{QStringLiteral("n"), 7}}});
  reporter->captureLog({CrashReportLogLevel::fatal, QStringLiteral("above"), {}});
  settle();
  EXPECT_TRUE(collector.envelopes().empty()) << "nothing before the batch delay";
  // Stopping one millisecond short shows that the delay and nothing earlier sends the batch. After
  // the last millisecond the test has to spin, because delivery to the collector need not be
  // finished when the clock call returns.
  time->advance(settings.logBatchDelay - std::chrono::milliseconds(1));
  settle();
  EXPECT_TRUE(collector.envelopes().empty());
  time->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return collector.envelopes().size() == 1; }));

  const CollectedEnvelope envelope = collector.envelopes()[0];
  const auto* item = envelope.item("log");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->header["item_count"], 2);
  EXPECT_EQ(item->header["content_type"], "application/vnd.sentry.items.log+json");
  const auto items = item->json()["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["body"], "at");
  EXPECT_EQ(items[0]["level"], "warn");
  EXPECT_EQ(items[0]["attributes"]["installation_id"]["value"], "inst-1");
  EXPECT_EQ(items[0]["attributes"]["n"], (standins::ScenarioJson{{"value", 7}, {"type", "integer"}}));
  EXPECT_EQ(items[1]["level"], "fatal");
}

TEST_F(CrashReporterTest, AFullBatchGoesAtOnce) {
  // start() copies the settings, so the size has to change before it. The clock never moves in
  // this test, which leaves a full batch as the one reason to send.
  settings.logBatchSize = 3;
  auto reporter = start(deliverAll());
  for (int i = 0; i < 2; ++i) reporter->captureLog({CrashReportLogLevel::info, QString::number(i), {}});
  settle();
  EXPECT_TRUE(collector.envelopes().empty());
  reporter->captureLog({CrashReportLogLevel::info, QStringLiteral("2"), {}});
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return collector.envelopes().size() == 1; }));
  EXPECT_EQ(collector.envelopes()[0].item("log")->json()["items"].size(), 3u);
}

TEST_F(CrashReporterTest, LogForwardingThroughTheLoggerFollowsTheClient) {
  auto reporter = start(deliverAll());
  // A draw of 0 is sampled at the client's rate of 1.0, so the output forwards the line; its body
  // then carries the logger's tag in brackets.
  CrashReportLogSampling always([] { return std::int64_t(0); });
  AppLogger logger({std::make_shared<CrashReportLogOutput>(reporter, always)});
  logger.tagInfo(QStringLiteral("T"), QStringLiteral("forwarded"));
  ASSERT_TRUE(waitOrThrow(reporter->flushLogs()));
  ASSERT_EQ(collector.envelopes().size(), 1u);
  EXPECT_EQ(collector.envelopes()[0].item("log")->json()["items"][0]["body"], "[T] forwarded");
}

TEST_F(CrashReporterTest, EnvelopesGoToTheProjectsEndpointWithTheKey) {
  auto reporter = start(deliverAll());
  reporter->setUser(QStringLiteral("inst-7"));
  reporter->setTag(QStringLiteral("git_commit_hash"), QStringLiteral("22a756ce"));
  CrashReportEvent e = errorEvent(QStringLiteral("warning"));
  // The event's tag and the client's share a name. The event's value wins, and the name appears
  // once in the payload.
  e.tags = {{QStringLiteral("git_commit_hash"), QStringLiteral("override")}, {QStringLiteral("k"), QStringLiteral("v")}};
  e.fingerprint = {QStringLiteral("a"), QStringLiteral("b")};
  e.contexts["core"] = {{"x", 1}};
  const QString id = reporter->captureEvent(e);
  // The id is written without dashes, and the same text has to appear in the envelope header and
  // in the event.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(id).hasMatch()) << id.toStdString();
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return collector.envelopes().size() == 1; }));

  const CollectedEnvelope envelope = collector.envelopes()[0];
  EXPECT_EQ(envelope.project, "2");
  EXPECT_EQ(envelope.authValue("sentry_key"), kKey);
  EXPECT_EQ(envelope.authValue("Sentry sentry_version"), "7");
  EXPECT_EQ(envelope.header["event_id"], id.toStdString());
  EXPECT_EQ(envelope.header["dsn"], collector.dsn(kKey));
  const auto event = envelope.item("event")->json();
  EXPECT_EQ(event["event_id"], id.toStdString());
  EXPECT_EQ(event["level"], "warning");
  EXPECT_EQ(event["message"]["formatted"], "went wrong");
  EXPECT_EQ(event["user"]["id"], "inst-7");
  EXPECT_EQ(event["tags"], (standins::ScenarioJson{{"git_commit_hash", "override"}, {"k", "v"}}));
  EXPECT_EQ(event["fingerprint"], (standins::ScenarioJson{"a", "b"}));
  EXPECT_EQ(event["contexts"]["core"]["x"], 1);
  EXPECT_EQ(event["release"], releaseText().toStdString());
  EXPECT_EQ(event["dist"], distText().toStdString());
}

TEST_F(CrashReporterTest, DeliveryAnswersTheIdOnlyWhenTheServiceAccepted) {
  using Fault = CrashCollector::Fault;
  struct Row {
    Fault fault;
    bool accepted;
  } rows[] = {{Fault::none, true}, {Fault::serverError, false}, {Fault::cut, false}};
  // Only the row without a fault may answer an id, because callers take an id as proof of
  // delivery: the crash re-send deletes its saved file on the strength of it.
  for (const Row& r : rows) {
    collector.setFault(r.fault);
    auto reporter = start(deliverAll());
    EXPECT_EQ(waitOrThrow(reporter->deliverEvent(errorEvent())) != kEmpty, r.accepted) << int(r.fault);
  }
}

TEST_F(CrashReporterTest, AHungDeliveryEndsAtItsTimeLimit) {
  collector.setFault(CrashCollector::Fault::hang);
  auto reporter = start(deliverAll());
  auto probe = qirvo::test::startProbe(reporter->deliverEvent(errorEvent()));
  // The envelope must have arrived before the clock moves, so that the request is under way and
  // its time limit is running.
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return collector.envelopes().size() == 1; }));
  // One millisecond before the limit the task is still waiting; the next one ends it with the
  // empty id, so a hung service cannot hold the caller for longer.
  time->advance(settings.deliveryTimeout - std::chrono::milliseconds(1));
  settle();
  EXPECT_FALSE(probe.done());
  time->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(qirvo::test::spinUntil([&] { return probe.done(); }));
  EXPECT_EQ(probe.value(), kEmpty);
}

TEST_F(CrashReporterTest, ACollectorThatIsDownGivesTheEmptyId) {
  // The connection itself is refused here, so the failure comes without an answer from the
  // collector and without a clock step.
  auto reporter = start(deliverAll(), false, QString::fromStdString(CrashCollector::refusingDsn(kKey)));
  EXPECT_EQ(waitOrThrow(reporter->deliverEvent(errorEvent())), kEmpty);
}

}  // namespace
}  // namespace qirvo::shell
