// The account views drawn on the test display: the QR codes of both dialogs
// read back by zbarimg, the QR login view's sizes at each side of 640 wide,
// the veil over an expired code, and the login card over the barrier.
#include <QImage>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include "app/account/view/qr_login_view.h"
#include "app/account/view/scan_to_visit_dialog.h"
#include "app/state/async/fake_time.h"
#include "tests/app/ui/view/view_helpers.h"
#include "tests/support/async_probe.h"
#include "tests/support/screenshot.h"

// Loads the account QML host page into a real window and checks what is painted, by reading QR
// codes back from the frame, comparing sizes and sampling pixels. The tests go through load(),
// then use item() to find a control and shotOf() to cut its picture out of a still frame. Answers
// to requests come from completers and a fake clock, so a test decides when a pending request
// ends. A dialog model has to exist before load(), because it is handed to the page as a property.
Q_IMPORT_QML_PLUGIN(Qirvo_UiPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_L10nPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_AccountPlugin)

namespace qirvo::account {
namespace {

using namespace std::chrono_literals;

// What zbarimg reads in the image (one symbol's text), or none.
std::optional<QString> decodeQr(const QImage& image, const QString& name) {
  // Each pixel as a 4 x 4 block: the same symbol, easier for the reader to sample.
  const QString path = test::saveScreenshot(image.scaled(image.size() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation), name);
  QProcess zbar;
  // The symbol's bytes as they are: the text is UTF-8.
  zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), QStringLiteral("-Sbinary"), path});
  // None covers a reader that cannot start, runs over 20 seconds or exits with an error, as
  // zbarimg does when it finds no symbol.
  if (!zbar.waitForFinished(20000) || zbar.exitCode() != 0) return std::nullopt;
  QString text = QString::fromUtf8(zbar.readAllStandardOutput());
  if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
  return text;
}

// A long address with text outside ASCII, 1,000 characters.
QString longUrl() {
  // The start is 26 characters, and x is added up to 97, where the five-character part takes the
  // length to 102. The same happens at 194, 291 and so on up to 970, so ten parts are spread
  // through the address.
  QString url = QStringLiteral("https://site.test/visit?q=");
  const QString part = QStringLiteral("访问-é-");
  while (url.size() < 1000) url += (url.size() % 97 == 0) ? part : QStringLiteral("x");
  // With these strings the loop ends at exactly 1,000 and nothing is cut; a longer part could
  // overshoot.
  return url.left(1000);
}

class AccountViewsScreen : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(test::prepareScreenEngine(engine_)); }
  // The assertions here only return from load() itself, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  void load(const QVariantMap& properties, int width, int height) {
    ASSERT_NO_FATAL_FAILURE(test::loadScreen(
        engine_, view_, QUrl::fromLocalFile(QStringLiteral(QIRVO_ACCOUNT_TEST_QML "/AccountViewsHost.qml")), properties));
    ASSERT_NO_FATAL_FAILURE(test::showScreen(*view_, width, height));
  }
  QQuickItem* item(const char* name) { return test::findItem(view_->rootObject(), QString::fromLatin1(name)); }
  // The part of the frame under the item.
  QImage shotOf(QQuickItem* item) {
    const QImage frame = test::stillFrame(*view_);
    const QPointF at = item->mapToScene(QPointF(0, 0));
    // Item positions are in logical units while the frame holds device pixels, so all four numbers
    // are scaled: at a ratio of 2, a box 216 wide is cut 432 pixels wide.
    const qreal dpr = frame.devicePixelRatio();
    return frame.copy(QRect(int(at.x() * dpr), int(at.y() * dpr), int(item->width() * dpr), int(item->height() * dpr)));
  }

  QQmlEngine engine_;
  // Declared after engine_ so that it is destroyed first, while the engine it was loaded with
  // still exists.
  std::unique_ptr<QQuickView> view_;
};

TEST_F(AccountViewsScreen, ScanToVisitShowsTheUrlAsACodeThatReadsBack) {
  const QString url = longUrl();
  ASSERT_EQ(url.size(), 1000);
  auto state = ui::makeDialogModel<ScanToVisitDialogState>(url, std::nullopt);
  ASSERT_NO_FATAL_FAILURE(load({{"view", "scanToVisit"}, {"model", QVariant::fromValue<QObject*>(state.get())}}, 800, 600));
  QQuickItem* box = item("qrCodeBox");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->width(), 216);
  EXPECT_EQ(decodeQr(shotOf(box), "scan_to_visit_qr"), url);
  QQuickItem* hint = item("scanToVisitHint");
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->property("text").toString(), "Scan the QR code with your phone");
}

TEST_F(AccountViewsScreen, ARefreshingCodeShowsASpinnerOnItsButtonUntilTheNewAddressArrives) {
  // Stays empty until the refresh is called, so the check after press(0) shows that the press
  // started it.
  std::optional<async::Completer<std::optional<QString>>> pending;
  services::QrLinkRefresh refresh = [&]() -> QCoro::Task<std::optional<QString>> {
    pending.emplace();
    auto f = pending->future();
    co_return co_await f;
  };
  auto state = ui::makeDialogModel<ScanToVisitDialogState>(QStringLiteral("https://x.test/a"), refresh);
  ASSERT_NO_FATAL_FAILURE(load({{"view", "scanToVisit"}, {"model", QVariant::fromValue<QObject*>(state.get())}}, 800, 600));
  const auto spinnerShown = [&] {
    QQuickItem* button = item("dialogButton0");
    QQuickItem* spinner = button ? test::findItem(button, QStringLiteral("dialogButtonSpinner")) : nullptr;
    return spinner && spinner->isVisible();
  };
  // Without this check a missing button would pass as a hidden spinner.
  ASSERT_TRUE(item("dialogButton0"));
  EXPECT_FALSE(spinnerShown());
  state->press(0);
  ASSERT_TRUE(pending);
  EXPECT_TRUE(test::spinUntil(spinnerShown));
  EXPECT_FALSE(item("dialogButton0")->isEnabled());
  pending->complete(QStringLiteral("https://x.test/b"));
  EXPECT_TRUE(test::spinUntil([&] { return !spinnerShown(); }));
  EXPECT_TRUE(item("dialogButton0")->isEnabled());
}

TEST_F(AccountViewsScreen, ThePhoneScanPageOnlySaysThatScanningNeedsAPhone) {
  ASSERT_NO_FATAL_FAILURE(load({{"view", "qrScan"}}, 320, 600));
  QQuickItem* text = item("qrScanUnsupported");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->property("text").toString(), "QR login scanning is only available on mobile devices with a camera");
  EXPECT_LE(text->width(), 320 - 48);
  EXPECT_GT(text->height(), 20) << "the text wraps at 320 wide";
}

// Plays the login server and the clock. A session request waits until showCode() answers it, while
// a poll says at once that the session has expired, so a test brings on expiry by advancing the
// clock.
struct QrLoginRig {
  async::FakeTime time;
  std::optional<async::Completer<services::ApiResponse<QrLoginSession>>> create;
  QrLoginDependencies deps() {
    QrLoginDependencies d;
    d.createSession = [this]() -> QCoro::Task<services::ApiResponse<QrLoginSession>> {
      create.emplace();
      auto f = create->future();
      co_return co_await f;
    };
    d.pollSession = [](QString) -> QCoro::Task<services::ApiResponse<QrLoginPollResult>> {
      services::ApiResponse<QrLoginPollResult> r;
      r.success = true;
      r.data = QrLoginPollResult{};
      r.data->status = QrLoginSessionStatus::expired;
      co_return r;
    };
    d.login = [](LoginTokenData) -> QCoro::Task<LoginFromUrlResult> { co_return LoginFromUrlResult{}; };
    d.hasConnectionFailure = [] { return false; };
    // An aliasing pointer with no owner: it points at time but never deletes it. The rig must
    // therefore outlive the model that uses these timers, and the test declares it first.
    d.timers = std::shared_ptr<async::TimerFactory>(std::shared_ptr<void>(), &time);
    return d;
  }
  void showCode(const QString& text) {
    services::ApiResponse<QrLoginSession> r;
    r.success = true;
    r.data = QrLoginSession{"poll-token", text.toStdString()};
    // create is empty until createSession has run, so the model's start() must come before
    // showCode().
    create->complete(r);
    time.flush();
    test::spinUntil([] { return true; });
  }
};

TEST_F(AccountViewsScreen, TheQrLoginCodeFollowsTheWidthAndTheVeilDarkensAnExpiredCode) {
  const QString text = longUrl();
  for (const int width : {639, 640}) {
    SCOPED_TRACE(width);
    QrLoginRig rig;
    auto state = ui::makeDialogModel<QrLoginViewState>(rig.deps());
    state->start();
    view_.reset();
    ASSERT_NO_FATAL_FAILURE(load({{"view", "qrLogin"}, {"model", QVariant::fromValue<QObject*>(state.get())}}, width, 700));
    rig.showCode(text);
    QQuickItem* box = item("qrCodeBox");
    ASSERT_TRUE(box);
    ASSERT_TRUE(test::spinUntil([&] { return box->isVisible(); }));
    EXPECT_EQ(box->width(), width < 640 ? 216 : 236);
    EXPECT_EQ(decodeQr(shotOf(box), QStringLiteral("qr_login_%1").arg(width)), text);
    EXPECT_EQ(item("qrLoginStatus")->property("text").toString(),
              "Scan this QR code with the Qirvo mobile app that is already logged in");
    if (width != 640) continue;

    rig.time.advance(2s);  // the poll answers "expired"
    ASSERT_TRUE(test::spinUntil([&] { return state->expired(); }));
    QQuickItem* veil = item("qrLoginExpiredVeil");
    ASSERT_TRUE(veil);
    ASSERT_TRUE(test::spinUntil([&] { return veil->isVisible(); }));
    const QImage covered = shotOf(veil);
    int bright = 0;
    for (int y = 0; y < covered.height(); y += 3)
      for (int x = 0; x < covered.width(); x += 3) bright += qGray(covered.pixel(x, y)) > 128 ? 1 : 0;
    // Counts the points the loops visit, rounding up: a shot 236 on each side gives 79 by 79, or
    // 6,241 samples, of which fewer than 624 may be brighter than mid-grey.
    const int samples = ((covered.height() + 2) / 3) * ((covered.width() + 2) / 3);
    EXPECT_LT(bright, samples / 10) << "the veil darkens the code (its white hint aside)";
    // The same code was read earlier in this pass, so a failed read here comes from the veil.
    EXPECT_EQ(decodeQr(shotOf(box), "qr_login_expired"), std::nullopt);
    EXPECT_EQ(item("qrLoginStatus")->property("text").toString(), "This QR code has expired");
    EXPECT_EQ(state->buttons().size(), 2);
  }
}

TEST_F(AccountViewsScreen, TheLoginCardStaysWithinItsWidthOverTheBarrier) {
  for (const int width : {320, 1000}) {
    SCOPED_TRACE(width);
    view_.reset();
    ASSERT_NO_FATAL_FAILURE(load({{"view", "card"}}, width, 600));
    QQuickItem* card = item("loginBlockingOverlayCard");
    ASSERT_TRUE(card);
    // The two bounds together demand equality: the card leaves 32 free until it reaches 360, at a
    // width of 392. At 320 it is 288 wide, at 1000 it is 360.
    EXPECT_LE(card->width(), width < 392 ? width - 32 : 360);
    EXPECT_GE(card->width(), width < 392 ? width - 32 : 360);
    const QImage frame = test::stillFrame(*view_);
    // Black at 54 % over the grey page: 128 * (1 - 138 / 255) = 59.
    EXPECT_NEAR(qGray(frame.pixel(4, 4)), 59, 3);
    QQuickItem* close = item("loginTipClose");
    ASSERT_TRUE(close);
    EXPECT_TRUE(close->isEnabled());
  }
}

}  // namespace
}  // namespace qirvo::account
