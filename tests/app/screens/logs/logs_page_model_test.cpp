#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontMetricsF>

#include "app/shell/logging/memory_log_output.h"
#include "app/shell/registry/startup_values.h"
#include "app/screens/logs/logs_page_model.h"
#include "app/state/async/fake_time.h"
#include "app/state/provider/provider_container.h"
#include "tests/app/screens/connections/connections_rig.h"
#include "tests/support/async_probe.h"
#include "tests/support/fake_ui.h"
#include "tests/support/fake_frame_scheduler.h"
#include "tests/support/lifecycle_probe.h"

namespace qirvo::screens {
namespace {

using shell::AppLogLevel;

// A ring of its own, written the way the app logger writes it.
struct LogsRig {
  LogsRig() {
    container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
        shell::containerTimersProvider.overrideWithValue(std::shared_ptr<async::TimerFactory>(std::shared_ptr<void>(), &time)),
        exportClipboardProvider.overrideWithValue(std::static_pointer_cast<network::Clipboard>(clipboard))});
    context->overlay = &overlay;
  }
  void open() {
    page = std::make_unique<LogsPageModel>();
    // One unit of width per character: what is measured is visible.
    page->setMeasure([this](const QString& line) {
      ++measured;
      return static_cast<double>(line.size());
    });
    page->start(*container, ring, context, [this](QUrl, QVariantMap props, ui::SheetOptions) {
      sheets.push_back(props);
      return answerSheet();
    });
  }
  QCoro::Task<std::optional<QVariant>> answerSheet() { co_return QVariant(0); }
  void log(const QString& text, AppLogLevel level = AppLogLevel::info) {
    ring.write(shell::LogRecord::make(level, text, QString(), std::chrono::system_clock::now()));
  }
  // The ring's one notification of the turn, applied.
  void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  QStringList shown() const {
    QStringList out;
    for (const auto& row : page->lineModel().rows()) out << row.text;
    return out;
  }

  async::FakeTime time;
  shell::MemoryLogOutput ring{2000, true};
  std::shared_ptr<test::RecordingClipboard> clipboard = std::make_shared<test::RecordingClipboard>();
  std::unique_ptr<state::ProviderContainer> container;
  std::shared_ptr<qirvo::test::FakeViewContext> context = std::make_shared<qirvo::test::FakeViewContext>();
  qirvo::test::RecordingMessageOverlay overlay;
  std::vector<QVariantMap> sheets;
  int measured = 0;
  std::unique_ptr<LogsPageModel> page;
};

TEST(LogLines, ColourByTheFirstTagFoundAnywhere) {
  struct Row {
    const char* line;
    LogTone tone;
  };
  const Row rows[] = {
      {"12:00 [INFO] upstream said [ERROR] boom", LogTone::Error},
      {"12:00 [FATAL] x", LogTone::Error},
      {"12:00 [WARNING] x", LogTone::Warning},
      {"12:00 [INFO] x", LogTone::Info},
      {"  at frame 3", LogTone::Info},
      {"12:00 [DEBUG] x", LogTone::Debug},
      {"12:00 [TRACE] x", LogTone::Debug},
      {"12:00 [DEBUG] [WARNING] x", LogTone::Warning},
  };
  for (const Row& r : rows) EXPECT_EQ(lineTone(QString::fromLatin1(r.line)), r.tone) << r.line;
}

TEST(LogsPage, SearchFindsTagsAndWordsAndCountsBoth) {
  LogsRig r;
  r.log("first [ERROR] tag");
  r.log("an Error word", AppLogLevel::info);
  r.log("nothing here");
  r.open();
  EXPECT_EQ(r.page->statusText(), "3 lines");
  r.page->applySearch("error");
  EXPECT_EQ(r.page->shownCount(), 2);
  EXPECT_EQ(r.page->statusText(), "2 / 3 lines");
  EXPECT_TRUE(r.page->following()) << "a search neither scrolls nor changes following";
}

TEST(LogsPage, PausedShowsNoNewLinesUntilResumedAndSearchesTheRing) {
  LogsRig r;
  r.log("one");
  r.open();
  r.page->togglePause();
  EXPECT_EQ(r.page->status(), LogStatus::Paused);
  r.log("two");
  r.settle();
  EXPECT_EQ(r.shown(), (QStringList{r.ring.lines()[0]}));
  r.page->applySearch("two");
  EXPECT_EQ(r.page->shownCount(), 1) << "the search reads the ring also while paused";
  r.page->applySearch("");
  // Clear while paused, then only later lines.
  r.page->clearLogs();
  EXPECT_EQ(r.page->shownCount(), 0);
  EXPECT_TRUE(r.ring.lines().isEmpty()) << "the whole app's ring";
  r.log("three");
  r.page->togglePause();
  r.settle();
  ASSERT_EQ(r.page->shownCount(), 1);
  EXPECT_TRUE(r.shown()[0].endsWith("three"));
  EXPECT_TRUE(r.page->following());
}

TEST(LogsPage, FollowingHoldsWithinAHundredOfTheEnd) {
  LogsRig r;
  r.open();
  r.page->scrolled(900, 1000);
  EXPECT_EQ(r.page->status(), LogStatus::Live);
  EXPECT_FALSE(r.page->showScrollButton());
  r.page->scrolled(899, 1000);
  EXPECT_EQ(r.page->status(), LogStatus::ScrollLocked);
  EXPECT_TRUE(r.page->showScrollButton());
  r.page->togglePause();
  EXPECT_FALSE(r.page->showScrollButton()) << "paused: no button, even away from the end";
  r.page->togglePause();
  EXPECT_EQ(r.page->status(), LogStatus::Live) << "resume follows again";
  r.page->scrolled(0, 1000);
  r.page->followEnd();
  EXPECT_EQ(r.page->status(), LogStatus::Live);
}

TEST(LogsPage, UpdatesMeasureOnlyNewLinesAndWidenAlsoWhenTheRingIsFull) {
  LogsRig r;
  for (int i = 0; i < 2000; ++i) r.log(QStringLiteral("line %1").arg(i));
  r.open();
  const int atOpen = r.measured;
  EXPECT_EQ(atOpen, 2000);
  const double before = r.page->widest();
  r.log(QString(300, QLatin1Char('x')));
  r.log("short");
  r.settle();
  EXPECT_EQ(r.measured - atOpen, 2) << "only the lines that arrived";
  EXPECT_EQ(r.page->shownCount(), 2000);
  EXPECT_GT(r.page->widest(), before) << "the longer line widens the content though the list did not grow";
  EXPECT_EQ(r.page->contentWidth(), r.page->widest() + 24);
  EXPECT_TRUE(r.shown().front().endsWith("line 2")) << "the oldest rows left from the front";
}

// A record of several lines keeps to its one row, measured as shown; its
// tone and the search still see the whole record, export its exact text.
TEST(LogsPage, AMultiLineRecordIsOneRowWithItsBreaksMarked) {
  LogsRig r;
  r.log("[CORE] first\nsecond\r\nthird [ERROR]");
  r.open();
  r.log("later\rline");
  r.settle();
  const QStringList shown = r.shown();
  ASSERT_EQ(shown.size(), 2) << "one row each, at open and on arrival";
  EXPECT_TRUE(shown[0].endsWith(QStringLiteral("[CORE] first \u21B5 second \u21B5 third [ERROR]"))) << shown[0].toStdString();
  EXPECT_TRUE(shown[1].endsWith(QStringLiteral("later \u21B5 line"))) << shown[1].toStdString();
  EXPECT_EQ(r.page->lineModel().rows().front().tone, LogTone::Error);
  EXPECT_EQ(r.page->widest(), std::max(shown[0].size(), shown[1].size())) << "measured as shown";
  r.page->applySearch("second");
  EXPECT_EQ(r.page->shownCount(), 1);
}

// The page's own measure: as wide as the font shapes the line, whichever way
// it gets there (ASCII text, ligature pairs, wide and combining characters).
TEST(LogsPage, OwnMeasureIsTheShapedWidth) {
  const QFontMetricsF metrics(LogsPageModel::lineFont());
  for (const QString& line : {QStringLiteral("[INFO] plain ascii 0123456789"), QStringLiteral("a -> b => c == d != e <= f"),
                              QStringLiteral("tab\there"), QStringLiteral("日本語のログ ✓"), QStringLiteral("e\u0301te\u0301")}) {
    LogsRig r;
    r.log(line);
    r.page = std::make_unique<LogsPageModel>();
    r.page->start(*r.container, r.ring, r.context, {});
    ASSERT_EQ(r.shown().size(), 1);
    EXPECT_NEAR(r.page->widest(), metrics.horizontalAdvance(r.shown().front()), 0.01) << line.toStdString();
  }
}

// Listeners of the ring, counted through QObject's protected accessor.
struct RingReceivers : shell::LogChangeNotifier {
  using QObject::receivers;
};
int ringReceivers(shell::MemoryLogOutput& ring) {
  return (ring.changes().*(&RingReceivers::receivers))(SIGNAL(changed()));
}

// The page starts with no search, following the end, not paused; disposed, it
// leaves no listener on the ring, no timer and no step after a frame that
// still does something.
TEST(LogsLifecycle, StartsFollowingAndLeavesNothingBehind) {
  LogsRig r;
  qirvo::test::FakeFrameScheduler frames;
  const int listenersBefore = ringReceivers(r.ring);
  qirvo::test::LifecycleProbe probe(&r.time, &frames);
  r.page = std::make_unique<LogsPageModel>();
  r.page->start(*r.container, r.ring, r.context, {}, &frames);
  EXPECT_EQ(r.page->searchText(), "");
  EXPECT_TRUE(r.page->following());
  EXPECT_FALSE(r.page->paused());
  EXPECT_EQ(ringReceivers(r.ring), listenersBefore + 1);

  r.log("a line");
  r.settle();
  frames.endFrame();
  ASSERT_EQ(r.shown().size(), 1);
  r.log("one more, its scroll step still pending");
  r.settle();

  r.page.reset();
  EXPECT_EQ(ringReceivers(r.ring), listenersBefore);
  r.log("after");
  r.settle();
  for (int i = 0; i < 3; ++i) frames.endFrame();  // pending steps see the page gone
  EXPECT_EQ(probe.leftOver(), "");
}

TEST(LogsPage, ExportSaysNoDataOrOffersTheShownLines) {
  LogsRig r;
  r.open();
  auto empty = qirvo::test::startProbe(r.page->exportTask());
  r.settle();
  EXPECT_EQ(r.overlay.texts(), (std::vector<QString>{"No data"}));
  EXPECT_TRUE(r.sheets.empty());

  r.log("é one");
  r.log("two");
  r.settle();
  r.time.setWallTime(QDateTime(QDate(2026, 12, 19), QTime(13, 5, 7), Qt::UTC));
  auto done = qirvo::test::startProbe(r.page->exportTask());
  r.settle();
  ASSERT_EQ(r.sheets.size(), 1u);
  EXPECT_EQ(r.sheets[0].value("entries").toStringList().value(0), "Copy Log");
  ASSERT_EQ(r.clipboard->texts.size(), 1);
  EXPECT_EQ(r.clipboard->texts[0], r.ring.lines().join('\n')) << "no newline after the last";
}

}  // namespace
}  // namespace qirvo::screens
