// The crash report text and the runtime crash dialog: one at a time, closed
// only by Confirm, and skipped with a warning when no navigator comes.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "app/network/system_proxy/shell_proxy_export.h"
#include "app/shell/crash/crash_manager.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/shell/registry/startup_values.h"
#include "app/shell/ui/crash_report.h"
#include "app/shell/ui/runtime_crash_dialog.h"
#include "app/state/async/spawn_guarded.h"
#include "app/ui/dialogs/app_dialog.h"
#include "app/ui/ports/user_interface_context.h"
#include "tests/support/fake_frame_scheduler.h"
#include "tests/support/fake_ui.h"

namespace qirvo::shell {
namespace {

// Checks the report text, the crash page's model and the runtime dialog without opening a window.
// The dialog tests start its coroutine detached, pump the event loop so that it reaches its next
// wait, and then read what the fake view context collected. The records they show differ only in
// id and carry no stack trace, which the report test uses for its null check.
CrashRecord record(const char* id) {
  CrashRecord r;
  r.id = QString::fromLatin1(id);
  r.occurredAt = QStringLiteral("2024-01-01T08:00:00.000");
  r.source = QStringLiteral("Zone");
  r.error = QStringLiteral("boom");
  return r;
}

class RecordingClipboard : public network::Clipboard {
 public:
  QStringList texts;
  void setText(const QString& text) override { texts << text; }
};

TEST(CrashReportText, IsTheRecordsJsonInTheFilesOrderWithNullForAMissingTrace) {
  const QString text = crashRecordReportText(record("r1"));
  QStringList keys;
  // Picks out the top-level keys, which are indented by exactly two spaces. In a line that starts
  // with two spaces and "id", the name begins at index 3 and its closing quote is at 5, so mid(3,
  // 2) gives id; deeper lines do not match.
  for (const QString& line : text.split(QLatin1Char('\n')))
    if (line.startsWith(QStringLiteral("  \""))) keys << line.mid(3, line.indexOf(QLatin1Char('"'), 3) - 3);
  EXPECT_EQ(keys, (QStringList{"id", "occurred_at", "source", "platform", "app_version", "context", "error",
                               "stack_trace", "acknowledged_at", "runtime_logs"}));
  EXPECT_TRUE(text.contains(QStringLiteral("\"stack_trace\": null"))) << text.toStdString();
}

TEST(CrashReportPage, CopiesPlainTextAndContinuesOnce) {
  auto clipboard = std::make_shared<RecordingClipboard>();
  int continued = 0;
  CrashReportPageModel page(QStringLiteral("{\"id\": \"r1\"}"), [&] { ++continued; }, clipboard);
  QString confirmation;
  // Connected before copy(), because the signal is delivered during that call and the text is
  // checked straight after it.
  QObject::connect(&page, &CrashReportPageModel::copied, [&](const QString& text) { confirmation = text; });
  page.copy();
  EXPECT_EQ(clipboard->texts, QStringList{"{\"id\": \"r1\"}"});
  EXPECT_EQ(confirmation, QStringLiteral("Log copied to clipboard"));
  page.acknowledgeAndContinue();
  // A second press must not run the callback again, so the count stays at 1.
  page.acknowledgeAndContinue();
  EXPECT_EQ(continued, 1);
}

class RuntimeCrash : public testing::Test {
 protected:
  // The manager is overridden with a null pointer, so these tests cover the dialog without a
  // record store. The log buffer outlives a single test and is cleared, so that a warning found
  // later belongs to this one.
  RuntimeCrash()
      : container_({ui::uiContextProvider.overrideWithValue(ui::UiContext{handle_, nullptr, {}}),
                    crashManagerProvider.overrideWithValue(std::shared_ptr<CrashManager>())}),
        dialog_(container_, [this] { return mounted_; }, &frames_, clipboard_) {
    viewerLogBuffer().clear();
    handle_->current = context_;
  }
  // Returns without waiting for the dialog to be answered; call settle() before looking at the
  // result.
  void show(const char* id) { async::spawnGuarded(dialog_.showRuntimeCrashDialog(record(id)), "test"); }
  // Several passes, because a resumed coroutine can queue further events.
  void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  // The model travels as a QObject pointer in the dialog's properties. A missing property or
  // another type gives null, and an index with no dialog throws.
  ui::AppDialogModel* model(std::size_t i = 0) {
    return qobject_cast<ui::AppDialogModel*>(
        context_->dialogs.at(i).content.properties.value(QStringLiteral("dialogModel")).value<QObject*>());
  }

  std::shared_ptr<test::FakeNavigatorHandle> handle_ = std::make_shared<test::FakeNavigatorHandle>();
  std::shared_ptr<test::FakeViewContext> context_ = std::make_shared<test::FakeViewContext>();
  std::shared_ptr<RecordingClipboard> clipboard_ = std::make_shared<RecordingClipboard>();
  test::FakeFrameScheduler frames_;
  // Read through a callback, so a test can change it after the dialog has been built.
  bool mounted_ = true;
  // The container and the dialog must stay below the members above: members are initialised in
  // declaration order, and these two use the handle, the clipboard and the frame scheduler.
  state::ProviderContainer container_;
  ShellRuntimeCrashDialog dialog_;
};

TEST_F(RuntimeCrash, TwoRecordsShowOneDialogThatOnlyConfirmCloses) {
  show("r1");
  // Requested before the event loop has run, so the second record meets a dialog that is still on
  // its way; the first one must win.
  show("r2");
  settle();
  ASSERT_EQ(context_->dialogs.size(), 1u);
  const test::PendingDialog& shown = context_->dialogs.front();
  EXPECT_EQ(shown.content.key, ui::DialogKey::runtimeCrash);
  EXPECT_EQ(shown.content.properties.value(QStringLiteral("recordId")).toString(), QStringLiteral("r1"));
  EXPECT_FALSE(shown.route.barrierDismissible);
  EXPECT_FALSE(shown.route.canPop);
  ASSERT_EQ(model()->actions().size(), 2u);
  model()->actions()[0].onPressed();  // Copy
  EXPECT_EQ(clipboard_->texts.size(), 1);
  EXPECT_TRUE(clipboard_->texts.front().contains(QStringLiteral("\"id\": \"r1\"")));
  EXPECT_TRUE(model()->actions()[1].role == ui::DialogActionRole::Primary);
  EXPECT_FALSE(model()->closed());
  model()->actions()[1].onPressed();  // Confirm
  EXPECT_TRUE(model()->closed());
  // Pressing Confirm closes the model, but the fake context has to deliver the route's result by
  // hand before the waiting coroutine can finish.
  context_->answer(QVariant(true));
  settle();
  EXPECT_FALSE(dialog_.showing());
  // The next record is shown again.
  show("r3");
  settle();
  EXPECT_EQ(context_->dialogs.size(), 1u);
}

TEST_F(RuntimeCrash, WithoutANavigatorAfterAFrameItWarnsAndShowsNothing) {
  handle_->current = nullptr;
  show("r1");
  settle();
  EXPECT_TRUE(dialog_.showing()) << "waits for the frame";
  // The dialog gives a missing navigator one frame to appear. Only when that frame ends does it
  // give up, log the warning and stop reporting itself as showing.
  frames_.endFrame();
  settle();
  EXPECT_FALSE(dialog_.showing());
  EXPECT_TRUE(context_->dialogs.empty());
  bool warned = false;
  for (const QString& line : viewerLogBuffer().lines())
    warned = warned || line.contains(QStringLiteral("[CRASH] runtime crash dialog skipped: no navigator"));
  EXPECT_TRUE(warned);
}

TEST_F(RuntimeCrash, UnmountedRootShowsNothing) {
  // The handle still has a view context here, so the mounted callback alone holds the dialog back.
  mounted_ = false;
  show("r1");
  settle();
  EXPECT_TRUE(context_->dialogs.empty());
  EXPECT_FALSE(dialog_.showing());
}

}  // namespace
}  // namespace qirvo::shell
