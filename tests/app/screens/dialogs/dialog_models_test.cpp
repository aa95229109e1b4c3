// The core error report as it is copied, the port dialog's texts from the
// core's line, and the update dialog's actions, forced and not.
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "app/l10n/l10n_locale.h"
#include "app/l10n/messages.h"
#include "app/screens/dialogs/core_error_dialog.h"
#include "app/screens/dialogs/port_in_use_dialog.h"
#include "app/screens/dialogs/update_dialog_view.h"
#include "app/services/deeplink/update_dialog.h"
#include "app/network/system_proxy/shell_proxy_export.h"

namespace qirvo::screens {
namespace {

// Drives the dialog view models directly, with no QML engine or window: each test fills a model
// through its setters, reads back the texts and actions, and calls press() with an action's index.
// The clipboard below keeps every text handed to it, so a test can count the copies as well as
// compare them. The fixture loads the English messages before each test, because the expectations
// are literal English strings.
class RecordingClipboard : public network::Clipboard {
 public:
  void setText(const QString& text) override { texts.push_back(text); }
  std::vector<QString> texts;
};

class DialogModels : public testing::Test {
 protected:
  void SetUp() override { l10n::Messages::load(l10n::Locale(QStringLiteral("en"))); }
};

// The one-digit fields and the 89 milliseconds put the zero padding to the test: the report must
// read 05:06:07.089. No zone is given, so this is local time and the expected text carries no
// offset.
const QDateTime kTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89));

TEST_F(DialogModels, TheCoreErrorReportIsExact) {
  const QString rule(40, QLatin1Char('='));
  // Neither details nor a version: no version line, no details section.
  EXPECT_EQ(coreErrorReportText({.message = "core stopped", .time = kTime}),
            rule + "\nCore Error Report\nTime: 2026-03-04T05:06:07.089\n" + rule +
                "\n\nError Message:\ncore stopped\n\n" + rule + "\n");
  // With both optional values set, the version line comes before the time and the details follow
  // the message in a section of their own, their inner line break kept.
  EXPECT_EQ(coreErrorReportText(
                {.message = "core stopped", .details = "exit 1\nline 2", .appVersion = "0.17.5 | release", .time = kTime}),
            rule + "\nCore Error Report\nApp Version: 0.17.5 | release\nTime: 2026-03-04T05:06:07.089\n" + rule +
                "\n\nError Message:\ncore stopped\n\nDetailed Info:\nexit 1\nline 2\n\n" + rule + "\n");
}

TEST_F(DialogModels, CopyPutsTheReportOfTheOpenersValuesOnTheClipboard) {
  auto clipboard = std::make_shared<RecordingClipboard>();
  CoreErrorDialogModel model;
  model.setClipboard(clipboard);
  model.setMessage("bind failed");
  // The model takes milliseconds since the epoch as a double, which holds a present-day value
  // exactly, so the 89 ms survive the round trip.
  model.setTimestamp(double(kTime.toMSecsSinceEpoch()));
  EXPECT_EQ(model.shownText(), "bind failed");
  EXPECT_EQ(model.userMessage(), "");
  ASSERT_EQ(model.actions().size(), 2u);
  EXPECT_EQ(model.actions()[0].label, "Copy");
  model.press(0);
  ASSERT_EQ(clipboard->texts.size(), 1u);
  // The exact layout is pinned by the test above; this only has to show that the model passes its
  // own message and time on.
  EXPECT_EQ(clipboard->texts[0], coreErrorReportText({.message = "bind failed", .time = kTime}));
  EXPECT_FALSE(model.closed()) << "Copy leaves the dialog open";

  model.setDetail("exit 1");
  model.setHint(QString("another tool holds the port"));
  EXPECT_EQ(model.shownText(), "bind failed\n\nDetailed Info:\nexit 1");
  EXPECT_EQ(model.userMessage(), "another tool holds the port");
  QSignalSpy closing(&model, &ui::AppDialogModel::closeRequested);
  model.press(1);  // Acknowledged
  EXPECT_EQ(closing.count(), 1);
}

TEST_F(DialogModels, ThePortDialogNamesThePortOfTheCoresLine) {
  const struct {
    const char* line;
    const char* port;
  } cases[] = {{"listen tcp 127.0.0.1:7890: bind: address already in use", "7890"},
               {"listen tcp [::1]:7890: bind: address already in use", "7890"},
               {"address already in use", "unknown"}};
  // The bracketed IPv6 case has colons inside the address, so taking what follows the first colon
  // would not give 7890. A line without an address yields the word "unknown", which also goes into
  // the sentence.
  for (const auto& c : cases) {
    PortInUseDialogViewModel model;
    model.setErrorText(QString::fromUtf8(c.line));
    EXPECT_EQ(model.port(), c.port) << c.line;
    EXPECT_EQ(model.text(), QStringLiteral("Detected that port %1 is in use by another process, possibly another proxy tool.")
                                .arg(QString::fromUtf8(c.port)));
  }
  PortInUseDialogViewModel model;
  EXPECT_EQ(model.requestedWidth(), 420);
  EXPECT_EQ(model.title(), "Port already in use");
  ASSERT_EQ(model.suggestions().size(), 2);
  ASSERT_EQ(model.actions().size(), 1u);
  EXPECT_EQ(model.actions()[0].label, "Got it");
  model.press(0);
  EXPECT_TRUE(model.closed());
}

TEST_F(DialogModels, TheUpdateDialogsActionsFollowTheForcedRule) {
  state::UpdateInfo info;
  info.hasUpdate = true;
  info.latestVersion = "2.0.0";
  for (const bool forced : {false, true}) {
    SCOPED_TRACE(forced);
    const services::UpdateDialogModel data = services::UpdateDialogModel::of(info, forced);
    int inPlace = 0;
    services::UpdateDialogController controller(forced, [&] { ++inPlace; });
    UpdateDialogViewModel model;
    model.setTitle(data.title);
    // The model gets a raw pointer; the controller is declared first and so outlives it.
    model.setController(&controller);
    model.setActionList(data.toProperties().value("actions").toList());
    QSignalSpy closing(&model, &ui::AppDialogModel::closeRequested);

    QStringList labels;
    for (const ui::DialogAction& a : model.actions()) labels << a.label;
    EXPECT_EQ(labels, (forced ? QStringList{"Update Now"} : QStringList{"Cancel", "Update Now"}));
    EXPECT_EQ(model.title(), forced ? "Update Required" : "New Version Available");

    // Update Now is the last action in both rounds: index 0 when forced, index 1 after Cancel
    // otherwise.
    model.press(int(model.actions().size()) - 1);  // Update Now
    if (forced) {
      EXPECT_EQ(inPlace, 1);
      EXPECT_EQ(closing.count(), 0) << "forced: the dialog stays";
    } else {
      EXPECT_EQ(inPlace, 0);
      ASSERT_EQ(closing.count(), 1);
      // The first argument of the one recorded closeRequested is the id of the pressed action.
      EXPECT_EQ(closing[0][0].toString(), "updateNow") << "the opener runs it on the result";
    }
  }
}

}  // namespace
}  // namespace qirvo::screens
