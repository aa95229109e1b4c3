#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include "tests/support/scoped_env.h"
#include "app/shell/settings/shared_settings.h"
#include "app/shell/crash/crash_manager.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/state/async/error_sink.h"
#include "app/state/async/fake_time.h"
#include "tests/support/async_probe.h"
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

using namespace qirvo;
using shell::CrashManager;
using shell::CrashManagerOptions;
using shell::CrashRecord;

namespace {

class CrashManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { shell::viewerLogBuffer().clear(); }

  std::unique_ptr<CrashManager> make(bool hooks = false) {
    CrashManagerOptions o;
    o.crashLogDirectory = QString::fromStdString(dir.str());
    o.appVersion = QStringLiteral("0.17.5");
    o.reporter = reporter;
    o.clock = time;
    o.installHooks = hooks;
    return std::make_unique<CrashManager>(std::move(o));
  }
  QString crashLog() const { return QString::fromStdString(test::readFile(dir / "crash_log.json")); }
  void writeCrashLog(const std::string& text) { test::writeFile(dir / "crash_log.json", text); }
  bool logged(const QString& part) const {
    for (const auto& l : shell::viewerLogBuffer().lines())
      if (l.contains(part)) return true;
    return false;
  }

  test::TempDir dir{"crash"};
  std::shared_ptr<async::FakeTime> time = std::make_shared<async::FakeTime>();
  std::shared_ptr<shell::RecordingCrashEventReporter> reporter = std::make_shared<shell::RecordingCrashEventReporter>();
};

TEST_F(CrashManagerTest, CrashLogHasItsExactFileForm) {
  qputenv("QIRVO_MACOS_MAJOR_VERSION", "15");
  auto m = make();
  m->init();
  m->logImportant(QStringLiteral("App starting"), {{QStringLiteral("app_version"), QStringLiteral("0.17.5")}});
  std::vector<CrashRecord> published;
  m->addRecordListener([&](const CrashRecord& r) { published.push_back(r); });
  m->recordError(QStringLiteral("boom"), QStringLiteral("Zone"), QStringLiteral("#0 main"), QStringLiteral("mode=stdio-direct"));

  ASSERT_EQ(published.size(), 1u);
  const CrashRecord& r = published[0];
  const QString stamp = shell::crashTimeText(time->wallNow());
  const QString expected = QStringLiteral(
                               "{\n"
                               "  \"id\": \"%1\",\n"
                               "  \"occurred_at\": \"%2\",\n"
                               "  \"source\": \"Zone\",\n"
                               "  \"platform\": \"%3\",\n"
                               "  \"app_version\": \"0.17.5+22a756ce | release | macos-amd64\",\n"
                               "  \"context\": \"mode=stdio-direct\",\n"
                               "  \"error\": \"boom\",\n"
                               "  \"stack_trace\": \"#0 main\",\n"
                               "  \"acknowledged_at\": null,\n"
                               "  \"runtime_logs\": [\n"
                               "    \"[%2] [IMPORTANT] App starting | app_version=0.17.5\"\n"
                               "  ]\n"
                               "}")
                               .arg(r.id, stamp, r.platform);
  EXPECT_EQ(crashLog(), expected);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                  .match(r.id)
                  .hasMatch());
  // The system's version text, as the start-up diagnostics show it.
  EXPECT_EQ(r.platform, "macos " + platform::operatingSystemVersionText() + " (Desktop)");
  EXPECT_TRUE(r.platform.startsWith(QStringLiteral("macos Version 15.0 ("))) << r.platform.toStdString();
  EXPECT_EQ(stamp, QDateTime::fromMSecsSinceEpoch(time->currentMSecsSinceEpoch()).toString("yyyy-MM-ddTHH:mm:ss.zzz"));
  ASSERT_EQ(reporter->sentRecords().size(), 1u);
  EXPECT_EQ(reporter->sentRecords()[0].record, r);
  EXPECT_FALSE(reporter->sentRecords()[0].recovered);
  EXPECT_TRUE(logged(QStringLiteral("[CRASH] 手动记录错误 [Zone]: boom")));
  // No temporary file is left beside it.
  EXPECT_EQ(QDir(QString::fromStdString(dir.str())).entryList(QDir::Files), QStringList{"crash_log.json"});
  qunsetenv("QIRVO_MACOS_MAJOR_VERSION");
}

class ThrowingSubmission final : public shell::CrashEventReporter {
 public:
  QCoro::Task<QString> sendCrashRecord(CrashRecord, QString, QString, bool) override {
    throw std::runtime_error("collector gone");
    co_return QString();
  }
  QString captureEvent(const shell::CrashReportEvent&) override { return {}; }
};

TEST_F(CrashManagerTest, SubmissionFromAnotherThreadRunsOnTheUiThreadAndFailuresAreOnlyLogged) {
  auto m = make();
  std::thread([&] { m->captureError(QStringLiteral("off thread"), {}, QStringLiteral("Worker")); }).join();
  EXPECT_TRUE(reporter->sentRecords().empty()) << "handed to the UI thread";
  ASSERT_TRUE(test::spinUntil([&] { return reporter->sentRecords().size() == 1; }));
  EXPECT_EQ(reporter->sentRecords()[0].record.source, "Worker");

  reporter = nullptr;
  CrashManagerOptions o;
  o.crashLogDirectory = QString::fromStdString(dir.str());
  o.reporter = std::make_shared<ThrowingSubmission>();
  o.installHooks = false;
  CrashManager failing(std::move(o));
  failing.recordError(QStringLiteral("boom"), QStringLiteral("Zone"));
  EXPECT_TRUE(logged(QStringLiteral("实时提交崩溃日志失败: ")));
  EXPECT_TRUE(logged(QStringLiteral("collector gone")));
  EXPECT_TRUE(failing.readPendingCrash()) << "the record is stored all the same";
}

TEST_F(CrashManagerTest, PendingAndAcknowledgedCycle) {
  auto m = make();
  EXPECT_FALSE(m->readPendingCrash());
  m->recordError(QStringLiteral("first"), QStringLiteral("Zone"));  // before init: empty version label
  auto pending = m->readPendingCrash();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->appVersion, QString());
  EXPECT_FALSE(pending->isAcknowledged());

  const QString before = crashLog();
  m->acknowledge(QStringLiteral("another-id"));
  EXPECT_EQ(crashLog(), before);
  EXPECT_TRUE(logged(QStringLiteral("跳过确认崩溃日志：当前日志已变化")));

  time->advance(std::chrono::milliseconds(1500));
  m->acknowledge(pending->id);
  auto acked = m->readPendingCrash();
  ASSERT_TRUE(acked);
  EXPECT_TRUE(acked->isAcknowledged());
  EXPECT_EQ(*acked->acknowledgedAt, shell::crashTimeText(time->wallNow()));
  EXPECT_EQ(*acked, pending->withAcknowledgedAt(*acked->acknowledgedAt));
  EXPECT_TRUE(logged(QStringLiteral("崩溃日志已确认")));

  // A new crash replaces the acknowledged one.
  m->recordError(QStringLiteral("second"), QStringLiteral("Zone"));
  EXPECT_FALSE(m->readPendingCrash()->isAcknowledged());
}

TEST_F(CrashManagerTest, DamagedOrEmptyFilesAreNoCrash) {
  auto m = make();
  for (const std::string text : {"{}", "[]", "  \n ", "{\"id\":\"x\",\"error\":\"\"}", "{\"id\":", "\"text\""}) {
    writeCrashLog(text);
    EXPECT_FALSE(m->readPendingCrash()) << text;
  }
  EXPECT_TRUE(logged(QStringLiteral("读取崩溃日志失败: ")));
  // A truncated file's contents never reach the log line.
  EXPECT_FALSE(logged(QStringLiteral("{\"id\":")));

  writeCrashLog(R"({"id":"a","error":"e","context":{"k":1},"stack_trace":3,"runtime_logs":[1,"x"],"source":null})");
  auto r = m->readPendingCrash();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->context, QStringLiteral("{\"k\":1}"));
  EXPECT_EQ(*r->stackTrace, QStringLiteral("3"));
  EXPECT_EQ(r->source, QString());
  EXPECT_FALSE(r->acknowledgedAt);
  EXPECT_EQ(r->runtimeLogs.toVector(), (std::vector<QString>{"1", "x"}));
}

TEST_F(CrashManagerTest, RuntimeLogKeepsTheLatest5000Lines) {
  auto m = make();
  for (int i = 0; i <= 5000; ++i) m->logImportant(QStringLiteral("e%1").arg(i));
  const QStringList logs = m->runtimeLogSnapshot();
  ASSERT_EQ(logs.size(), 5000);
  EXPECT_TRUE(logs.front().endsWith(QStringLiteral("[IMPORTANT] e1")));
  EXPECT_TRUE(logs.back().endsWith(QStringLiteral("[IMPORTANT] e5000")));
}

TEST_F(CrashManagerTest, LoginTokensNeverReachRuntimeLogOrRecords) {
  auto m = make();
  m->addRuntimeLog(QStringLiteral("deep link qirvo://login?token=SECRET123&x=1"));
  m->recordError(QStringLiteral("bad link qirvo://login?token=SECRET123"), QStringLiteral("Zone"),
                 QStringLiteral("at qirvo://login?token=SECRET123"), QStringLiteral("qirvo://login?token=SECRET123"));
  EXPECT_FALSE(crashLog().contains(QStringLiteral("SECRET123")));
  EXPECT_TRUE(crashLog().contains(QStringLiteral("token=***")));
  for (const auto& l : shell::viewerLogBuffer().lines()) EXPECT_FALSE(l.contains(QStringLiteral("SECRET123"))) << l.toStdString();
}

TEST(CrashManagerReportable, FrameworkErrorWords) {
  struct Case {
    const char* error;
    const char* stack;
    bool reportable;
  };
  const Case cases[] = {
      {"A QQuickRow overflowed by 12 pixels", "", false},
      {"Bad state: no element", "", true},
      {"Something odd", "#3 qirvo::core::CoreClient::invoke", true},
      {"Something odd", "#3 QQmlEngine::evaluate", false},
      {"layout failed in core", "", false},
      {"Something odd", "socket frame", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CrashManager::isReportableFrameworkError(c.error, c.stack), c.reportable) << c.error;
}

TEST_F(CrashManagerTest, HooksRecordAndComeBackAtDispose) {
  auto previousSink = async::setErrorSink({});
  async::setErrorSink(previousSink);
  auto m = make(true);
  m->init();
  std::vector<CrashRecord> published;
  m->addRecordListener([&](const CrashRecord& r) { published.push_back(r); });

  qCritical("QQuickItem: layout overflow");
  EXPECT_TRUE(published.empty());
  qCritical("Bad state: core socket closed");
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].source, QString::fromUtf8(shell::kFrameworkErrorSource));
  EXPECT_EQ(published[0].error, QStringLiteral("Bad state: core socket closed"));

  async::reportUnhandledError(std::make_exception_ptr(std::runtime_error("lost work")), "refresh");
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[1].source, QStringLiteral("AsyncErrorSink (refresh)"));
  EXPECT_EQ(published[1].error, QStringLiteral("lost work"));

  // Someone replaces the message handler after us: dispose leaves theirs alone.
  static int theirCalls = 0;
  QtMessageHandler ours = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) { ++theirCalls; });
  m->dispose();
  qCritical("Bad state: after dispose");
  EXPECT_EQ(theirCalls, 1);
  qInstallMessageHandler(nullptr);
  (void)ours;
  async::reportUnhandledError(std::make_exception_ptr(std::runtime_error("after")), "x");
  EXPECT_EQ(published.size(), 2u);
  EXPECT_TRUE(m->runtimeLogSnapshot().isEmpty());
}

using qirvo::test::ScopedEnv;

TEST_F(CrashManagerTest, AnUnusableSupportDirectoryKeepsTheCrashLogOutOfTheSystemsTemporaryDirectory) {
  // A path below a regular file cannot be created, not even by root.
  test::writeFile(dir / "file", "x");
  std::filesystem::create_directories(dir / "tmp");
  const ScopedEnv support("QIRVO_APP_SUPPORT_DIR", (dir / "file" / "sub").string());
  const ScopedEnv tmp("TMPDIR", (dir / "tmp").string());
  CrashManagerOptions o;
  o.reporter = reporter;
  o.installHooks = false;
  CrashManager m(std::move(o));
  EXPECT_NO_THROW(m.init());
  std::vector<CrashRecord> published;
  m.addRecordListener([&](const CrashRecord& r) { published.push_back(r); });
  m.recordError(QStringLiteral("boom"), QStringLiteral("Zone"));

  EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp")) << "nothing outside the app's own directories";
  EXPECT_TRUE(logged(QStringLiteral("[ERROR] [CRASH_MANAGER] 记录崩溃日志失败: ")));
  EXPECT_FALSE(logged(QStringLiteral("崩溃日志已记录到")));
  EXPECT_EQ(published.size(), 1u) << "the record is still published";
  EXPECT_EQ(reporter->sentRecords().size(), 1u) << "and submitted";
  EXPECT_FALSE(m.readPendingCrash());
}

}  // namespace
