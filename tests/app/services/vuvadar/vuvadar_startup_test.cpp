// The service's start-up against the library's two builds and small doubles:
// finding the library, the codec agreement, the log listener, dispose.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <thread>
#include <vector>

#include "app/services/vuvadar/vuvadar_service.h"
#include "app/state/provider/state_error.h"
#include "tests/app/config/wait_task.h"

namespace qirvo::services {
namespace {

// Starts the service against the real test library and small doubles, and checks the outcome
// through the error text and the log lines it leaves. The base fixture sets the secret, collects
// log lines through a sink and turns a failed start into a string; a derived fixture adds the test
// library and a hook that raises events inside it. Events are queued and reach the sink only when
// the event loop runs, so the event tests drain the loop before they look at the lines.
constexpr const char* kVectorSecret = "000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0";

struct Line {
  VuvaDarLogLevel level;
  QString tag;
  QString message;
  bool operator==(const Line&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show a readable line when a
// comparison fails.
void PrintTo(const Line& l, std::ostream* os) {
  *os << int(l.level) << " " << l.tag.toStdString() << " / " << l.message.toStdString();
}

class VuvaDarStartup : public ::testing::Test {
 protected:
  void SetUp() override { setBridgeSecretForTesting(kVectorSecret); }
  void TearDown() override {
    qunsetenv(kVuvaDarPathVariable);
    setBridgeSecretForTesting(std::nullopt);
  }
  // The sink holds a pointer to the fixture, so a service using it must not log after the fixture
  // is gone.
  VuvaDarLogSink sink() {
    return [this](VuvaDarLogLevel level, const QString& tag, const QString& message) {
      lines.push_back({level, tag, message});
    };
  }
  // Returns the text of the exception, or "(started)" when there was none, so a test expecting a
  // failure shows an unexpected start as a plain mismatch. The log lines stay in place for the
  // caller to inspect.
  std::string initializeError() {
    try {
      auto service = config::test::waitOrThrow(VuvaDarService::initialize(sink()));
      service->dispose();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(started)";
  }
  bool logged(const Line& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  std::vector<Line> lines;
};

TEST_F(VuvaDarStartup, WithoutALibraryFileStartUpStopsAtTheAvailabilityCheck) {
  // The expectation follows the machine: a build may have put the library beside the executable,
  // and then an unset or empty override finds it.
  const bool besideUs = QFileInfo(QDir(vuvaDarExecutableDirectory()).filePath(kVuvaDarLibraryFile)).isFile();
  // The three values stand for an unset variable, an empty one and a path that does not exist. The
  // last must fail even with a library beside the executable, as there is no falling back from a
  // wrong path.
  for (const char* value : {static_cast<const char*>(nullptr), "", "/nonexistent/libcorvel.so"}) {
    lines.clear();
    if (value) qputenv(kVuvaDarPathVariable, value); else qunsetenv(kVuvaDarPathVariable);
    // The empty override reads as none: the file beside the executable decides.
    const bool expectFound = value ? (std::string(value).empty() && besideUs) : besideUs;
    EXPECT_EQ(isVuvaDarAvailable(), expectFound) << (value ? value : "(unset)");
    if (!expectFound) {
      EXPECT_EQ(initializeError(), "VuvaDar library is unavailable on this platform");
      ASSERT_EQ(lines.size(), 3u);
      // 30 is the exact length of the prefix with its trailing space; the directory after it
      // differs between machines.
      EXPECT_EQ(lines[1].message.left(30), "VuvaDar executable directory: ");
      EXPECT_TRUE(lines[2].message.startsWith("VuvaDar looking for: "));
    }
  }
}

TEST_F(VuvaDarStartup, AMissingRequiredExportIsNamedInBothFailureLines) {
  qputenv(kVuvaDarPathVariable, DOUBLE_NO_CANCEL);
  EXPECT_EQ(initializeError(), "Missing required native symbols: vuvadar_cancel");
  EXPECT_TRUE(logged({VuvaDarLogLevel::warning, "VuvaDar", "Failed to initialize: Missing required native symbols: vuvadar_cancel"}));
  EXPECT_TRUE(logged({VuvaDarLogLevel::error, "BOOTSTRAP", "VuvaDar failed to initialize: Missing required native symbols: vuvadar_cancel"}));
}

TEST_F(VuvaDarStartup, TheCodecsMustAgree) {
  // The rows pair the library's bridge state with the application's secret, where an empty secret
  // means no codec. One side on and the other off is a mismatch in either direction. Both off
  // agree, yet the start is still refused. "abc" fails by its form, before any comparison.
  const struct {
    const char* library;
    std::optional<std::string> secret;
    std::string prefix;
  } cases[] = {
      {DOUBLE_BRIDGE_ON, "", "Bridge codec mismatch: the native library has bridge encryption enabled"},
      {DOUBLE_BRIDGE_OFF, kVectorSecret, "Bridge codec mismatch: the application has BRIDGE_SECRET"},
      {DOUBLE_BRIDGE_OFF, "", "BRIDGE_SECRET is required in release/profile builds (httplib bridge codec)"},
      {DOUBLE_BRIDGE_ON, "abc", "codec: the bridge secret must be 64 hex digits"},
  };
  for (const auto& c : cases) {
    setBridgeSecretForTesting(c.secret);
    qputenv(kVuvaDarPathVariable, c.library);
    EXPECT_THAT(initializeError(), ::testing::StartsWith(c.prefix)) << c.library;
  }
}

TEST_F(VuvaDarStartup, ALibraryWithoutTheCodecQueryOrListenerStartsWithItsCodec) {
  // This double lacks only optional exports: each costs a feature or a warning, but the start goes
  // through, unlike a missing required one.
  qputenv(kVuvaDarPathVariable, DOUBLE_NO_BRIDGE_EXPORT);
  auto service = config::test::waitOrThrow(VuvaDarService::initialize(sink()));
  auto& vuvadar = static_cast<VuvaDarService&>(*service);
  EXPECT_TRUE(vuvadar.initialized());
  EXPECT_FALSE(vuvadar.supportsHttpdnsConfig());
  EXPECT_TRUE(logged({VuvaDarLogLevel::warning, "VUVADAR", "log listener is unavailable in current native library build"}));
  EXPECT_TRUE(logged({VuvaDarLogLevel::info, "VuvaDar",
                      "Native capabilities: required[vuvadar_set_proxy=ok, vuvadar_request_sync=ok, "
                      "vuvadar_download_to_file=ok, vuvadar_cancel=ok, vuvadar_cancel_all=ok, vuvadar_free_string=ok] "
                      "optional[vuvadar_set_log_listener=missing, vuvadar_set_httpdns_config=missing, "
                      "vuvadar_get_httpdns_status=missing]"}));
  EXPECT_TRUE(logged({VuvaDarLogLevel::info, "BOOTSTRAP", "VuvaDar initialized successfully"}));
  // A second start on a started service is silent.
  const auto before = lines.size();
  vuvadar.initBindings(vuvadar.libraryPath());
  EXPECT_EQ(lines.size(), before);
  service->dispose();
  EXPECT_THROW(vuvadar.ensureInitialized(), state::StateError);
}

TEST(HttpDnsEventTest, ReadsTextsOrNullAndRefusesOtherTypes) {
  // A null text reads as empty, and the level keeps its spelling here.
  const auto e = HttpDnsEvent::fromJsonString(R"({"level":"WARN","source":null,"msg":"m","time":"t"})");
  EXPECT_EQ(e.level, "WARN");
  EXPECT_EQ(e.source, "");
  EXPECT_EQ(e.msg, "m");
  for (const char* bad : {R"({"time":12})", R"({"msg":1})", "[]", "not json"})
    EXPECT_THROW(HttpDnsEvent::fromJsonString(bad), std::runtime_error) << bad;
}

// The test build of the library: its self-test events and events recorded from its threads.
class VuvaDarLibraryEvents : public VuvaDarStartup {
 protected:
  void SetUp() override {
    // The base sets the secret, and its inherited TearDown also clears the path set here.
    VuvaDarStartup::SetUp();
    qputenv(kVuvaDarPathVariable, CORVEL_TESTING_LIBRARY);
  }
  void bindRecorder() {
    // RTLD_NOLOAD yields a handle only to a library that is already loaded, so this must follow
    // the start of the service; the events then come from the very instance the service listens
    // to. The handle is never closed, which keeps the function callable after dispose.
    record = reinterpret_cast<decltype(record)>(
        dlsym(dlopen(CORVEL_TESTING_LIBRARY, RTLD_NOW | RTLD_NOLOAD), "corvel_testing_record_event"));
  }
  void drain() { QCoreApplication::processEvents(QEventLoop::AllEvents); }
  void (*record)(const char*, const char*, const char*) = nullptr;
};

TEST_F(VuvaDarLibraryEvents, EventsReachTheLogOnTheEventLoopInOrderAndStopAtDispose) {
  auto service = config::test::waitOrThrow(VuvaDarService::initialize(sink()));
  auto& vuvadar = static_cast<VuvaDarService&>(*service);
  EXPECT_TRUE(vuvadar.supportsHttpdnsConfig());
  drain();
  // Two self-test events at registration, both at info level.
  int selfTests = 0;
  // Leaves out what the service logs about itself, by tag and by the one installation message, so
  // that only the library's events are counted.
  for (const auto& l : lines) selfTests += l.level == VuvaDarLogLevel::info && l.tag != "VuvaDar" && l.tag != "BOOTSTRAP" && l.tag != "Request" && l.message != "native log listener installed";
  EXPECT_EQ(selfTests, 2);

  bindRecorder();
  ASSERT_NE(record, nullptr);
  lines.clear();
  record("WARN", "DNS", "w");
  record("fatal", "DNS", "f");
  record("error", "", "e");
  drain();
  // Levels match in any case, an unknown one such as "fatal" falls back to info, and an empty
  // source gets the tag VUVADAR.
  EXPECT_THAT(lines, ::testing::ElementsAre(Line{VuvaDarLogLevel::warning, "DNS", "w"},
                                            Line{VuvaDarLogLevel::info, "DNS", "f"},
                                            Line{VuvaDarLogLevel::error, "VUVADAR", "e"}));

  lines.clear();
  constexpr int kThreads = 4;
  constexpr int kEach = 10000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([this, t] {
      const std::string source = "T" + std::to_string(t);
      for (int i = 0; i < kEach; ++i) record("info", source.c_str(), std::to_string(i).c_str());
    });
  // Everything is recorded before the loop runs, so all 40000 events have to wait in the queue
  // without loss.
  for (auto& th : threads) th.join();
  drain();
  ASSERT_EQ(lines.size(), std::size_t(kThreads * kEach));
  // Order is promised only within a thread, so each has its own counter: tag "T2" uses next[2],
  // whose messages must run 0, 1, 2 and on, however the threads interleave.
  std::vector<int> next(kThreads, 0);
  for (const auto& l : lines) {
    const int t = l.tag.mid(1).toInt();
    ASSERT_EQ(l.message.toInt(), next[t]++) << l.tag.toStdString();
  }

  // Events queued but not yet delivered when the service ends are dropped.
  lines.clear();
  record("info", "DNS", "late");
  service->dispose();
  record("info", "DNS", "after");
  // The drain comes after both records, so an empty list covers the event queued before dispose as
  // well as the one raised after it.
  drain();
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace qirvo::services
