// The host's application object: an exception thrown by an event handler is
// recorded once by the guarded zone as the zone's, the event counts as not
// handled, and the process goes on delivering events.
#include <gtest/gtest.h>

#include <QEvent>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <stdexcept>

#include "app/shell/crash/crash_manager.h"
#include "app/shell/startup/guarded_zone.h"
#include "app/state/async/error_sink.h"
#include "app/state/async/fake_time.h"
#include "host/lib/window/guarded_application.h"
#include "tests/support/temp_dir.h"

namespace qirvo::host {
namespace {

// Counts the events of the user type it gets; throws for them when told to.
class Receiver final : public QObject {
 public:
  bool throws = false;
  int handled = 0;
  bool event(QEvent* e) override {
    // Other event types keep QObject's own handling and are not counted.
    if (e->type() != QEvent::User) return QObject::event(e);
    // Thrown before the count goes up, so handled holds only the events that were really finished.
    if (throws) throw std::runtime_error("handler failed");
    ++handled;
    return true;
  }
};

class GuardedApplicationTest : public ::testing::Test {
 protected:
  GuardedApplicationTest() {
    shell::CrashManagerOptions o;
    o.crashLogDirectory = QString::fromStdString(dir.str());
    o.appVersion = QStringLiteral("0.17.5");
    // The manager shares the fixture's fake clock, so record times do not depend on the real one.
    o.clock = time;
    crash = std::make_unique<shell::CrashManager>(std::move(o));
    crash->init();
    crash->addRecordListener([this](const shell::CrashRecord& r) { records.push_back(r); });
  }
  // Disposed in the destructor body, while the records vector its listener writes to and the log
  // directory still exist.
  ~GuardedApplicationTest() override { crash->dispose(); }

  // The Qt application object keeps a reference to argc and uses argv for its whole life, so these
  // three are declared above app and outlive it.
  int argc = 1;
  char name[8] = "qirvo";
  char* argv[2] = {name, nullptr};
  GuardedApplication app{argc, argv};
  test::TempDir dir{"guardedapp"};
  std::shared_ptr<async::FakeTime> time = std::make_shared<async::FakeTime>();
  std::unique_ptr<shell::CrashManager> crash;
  std::vector<shell::CrashRecord> records;
};

TEST_F(GuardedApplicationTest, AThrowingHandlerIsRecordedOnceAndTheLoopGoesOn) {
  // Ends with the test body, before the fixture disposes the crash manager it refers to.
  shell::GuardedZone zone(*crash);
  Receiver failing;
  failing.throws = true;
  Receiver fine;
  struct Row {
    const char* how;
    std::function<void()> deliver;
  };
  const std::vector<Row> rows{
      {"a posted event", [&] { QCoreApplication::postEvent(&failing, new QEvent(QEvent::User)); }},
      {"a timer's slot", [&] { QTimer::singleShot(0, &fine, [] { throw std::runtime_error("handler failed"); }); }},
      {"a sent event",
       [&] {
         QEvent e(QEvent::User);
         // A sent event is delivered before sendEvent returns, so the record already exists by
         // then and the next processEvents has nothing of this row left to deliver.
         EXPECT_FALSE(QCoreApplication::sendEvent(&failing, &e)) << "not handled";
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.how);
    // Cleared for each row, so the check for exactly one record speaks of this delivery alone.
    records.clear();
    row.deliver();
    QCoreApplication::processEvents();
    // The next event still arrives.
    QCoreApplication::postEvent(&fine, new QEvent(QEvent::User));
    // The count runs on across rows, so the check is relative: 0 to 1, then 1 to 2, then 2 to 3.
    const int before = fine.handled;
    QCoreApplication::processEvents();
    EXPECT_EQ(fine.handled, before + 1);
    ASSERT_EQ(records.size(), 1u);
    // The source names the zone that caught the error, and the context says it came out of an
    // event handler.
    EXPECT_EQ(records[0].source, shell::kZoneErrorSource);
    EXPECT_EQ(records[0].error, "handler failed");
    EXPECT_EQ(records[0].context, QString::fromLatin1(kEventHandlerErrorSource));
  }
}

TEST_F(GuardedApplicationTest, WithoutAZoneTheErrorGoesToTheProcessSink) {
  std::vector<std::string> lost;
  // In force for this scope only, and declared after the vector it fills so that it is removed
  // first.
  async::ScopedErrorSink sink([&](std::exception_ptr e, const std::string& source) {
    lost.push_back(source + ": " + async::describeException(e));
  });
  Receiver failing;
  failing.throws = true;
  QCoreApplication::postEvent(&failing, new QEvent(QEvent::User));
  QCoreApplication::processEvents();
  // The process sink gets the event handler's source name itself, joined here with the exception's
  // text; one entry means it was reported once.
  EXPECT_EQ(lost, std::vector<std::string>{"event handler: handler failed"});
}

}  // namespace
}  // namespace qirvo::host
