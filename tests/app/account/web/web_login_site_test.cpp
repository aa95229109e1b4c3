// The web view over the stand-in site, served by the stand-in backend with
// the scenario of `make run`: its form signs in through the 302 and through
// the script, each link taken over once as sent; the TV script highlights
// "#email", moves over the form and a pop-up, and a written text arrives
// exactly; the content check's verdict on text without a box; and the render
// process ends after the page goes.
#include <QFile>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QUrlQuery>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QCoroTask>
#include <gtest/gtest.h>

#include <memory>

#include "app/account/qml/web_engine_login_runtime.h"
#include "app/account/view/web_login_tv_keys.h"
#include "app/account/web/web_login_content.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "tests/app/account/account_log.h"
#include "tools/standins/http/backend_standin.h"

namespace qirvo::account {
namespace {

// The stand-in user's login token, as the site hands it back.
const QString kSiteLink =
    QStringLiteral("qirvo:///login?token=eyJhcHBfdG9rZW4iOiJzdGFuZGluLWxvZ2luLXRva2VuIiwiZXhwaXJlc19hdCI6NDEwMjQ0NDgwMH0%3D");

// The event loop keeps turning while the task runs; the QHttpServer of the callback test needs
// that to answer.
template <class T>
T wait(QCoro::Task<T> task) {
  return QCoro::waitFor(std::move(task));
}
inline void wait(QCoro::Task<void> task) { QCoro::waitFor(std::move(task)); }

// A process is gone once its /proc entry cannot be opened, or when it has ended but still waits as
// a zombie for its parent to collect it.
bool processGone(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return true;
  const QByteArray text = stat.readAll();
  // The name field is in brackets and may itself hold brackets and spaces, so the state is found
  // from the last one: in "41 (a) b) Z 1" that is at 8, and the letter at 10 is "Z". Text without
  // a closing bracket counts as still running.
  const qsizetype close = text.lastIndexOf(')');
  return close >= 0 && text.mid(close + 2, 1) == "Z";
}

class WebLoginSite : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::setSensitiveEncryptEnabled(false);
    test::clearLog();
    engine_.addImportPath(QStringLiteral("qrc:/"));
  }
  void TearDown() override {
    // The runtime was made on the view's root item, so it goes first.
    runtime_.reset();
    view_.reset();
  }
  void open() {
    runtime_.reset();
    view_ = std::make_unique<QQuickView>(&engine_, nullptr);
    view_->setSource(QUrl(QStringLiteral("qrc:/Qirvo/Account/qml/WebLoginWebView.qml")));
    ASSERT_EQ(view_->status(), QQuickView::Ready) << view_->errors().value(0).toString().toStdString();
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    view_->resize(800, 700);
    view_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    runtime_ = std::make_unique<WebEngineLoginRuntime>(view_->rootObject());
    view_->rootObject()->setProperty("runtime", QVariant::fromValue(static_cast<QObject*>(runtime_.get())));
    WebLoginRuntimeCallbacks cb;
    cb.isAppLink = [this](const QString& url) {
      seen_.push_back(url);
      return url.startsWith(QLatin1String("qirvo://"));
    };
    cb.onPageFinished = [this] { ++finished_; };
    wait(runtime_->initialize(std::move(cb)));
  }
  void load(const std::string& path) {
    // Taken before the load, so a page that finished earlier cannot satisfy the wait.
    const int before = finished_;
    wait(runtime_->loadUrl(QString::fromStdString(backend_.url(path))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished_ > before; }, 15000)) << path;
  }
  QString eval(const QString& script) { return wait(runtime_->evaluateScript(script)); }
  // One step of the TV script: -1 goes back, 1 goes on. The answer tells whether the highlight
  // moved.
  QJsonObject move(int step) { return decodeTvScriptResult(eval(tvScriptCall(QStringLiteral("__tvMove"), QString::number(step)))); }
  // Names the highlighted element by its id, else by its classes without the marker: "login
  // __tv-focus" gives "login". An empty string means that nothing is highlighted.
  QString highlighted() { return eval(QStringLiteral("(function(){var e=document.querySelector('.__tv-focus');"
                                                     "return e ? (e.id || e.className.replace('__tv-focus', '').trim()) : ''})()")); }

  standins::BackendStandIn backend_{standins::loadScenarioFile(QIRVO_RUN_SCENARIO)};
  QQmlEngine engine_;
  std::unique_ptr<QQuickView> view_;
  std::unique_ptr<WebEngineLoginRuntime> runtime_;
  std::vector<QString> seen_;
  int finished_ = 0;
};

TEST_F(WebLoginSite, SignInEndsInTheLoginLinkThroughTheRedirectAndThroughTheScript) {
  // The redirect parameter picks the way: with it the form ends in the 302 of that path, without
  // it in the page's script.
  for (const std::string path : {"/auth/login?redirect=%2Fapi%2Fv2%2Fweb-auth%2Fcall-client", "/auth/login"}) {
    SCOPED_TRACE(path);
    ASSERT_NO_FATAL_FAILURE(open());
    // seen_ lasts over both rounds, so the first link would otherwise be counted again.
    seen_.clear();
    ASSERT_NO_FATAL_FAILURE(load(path));
    wait(runtime_->runScript(tvWriteBackScript(QStringLiteral("email"), QStringLiteral("a@b.c"))));
    wait(runtime_->runScript(tvWriteBackScript(QStringLiteral("password"), QStringLiteral("secret"))));
    wait(runtime_->runScript(QStringLiteral("document.querySelector('button.login').click()")));
    // An exact match, so the "%3D" at the end must still be encoded.
    const auto links = [&] { return std::count(seen_.begin(), seen_.end(), kSiteLink); };
    EXPECT_TRUE(QTest::qWaitFor([&] { return links() >= 1; }, 10000));
    QTest::qWait(300);  // a second report would come within this
    EXPECT_EQ(links(), 1);
  }
  // The start of the token is searched for, so that a log line cut short would be found too.
  EXPECT_EQ(test::logCount(QStringLiteral("eyJhcHBf")), 0);
}

TEST_F(WebLoginSite, InTheSystemBrowserTheSiteCallsTheAppsCallbackWithTheNonceAndTheToken) {
  QHttpServer callback;
  std::vector<QUrlQuery> calls;
  callback.route(QStringLiteral("/login/api"), [&](const QHttpServerRequest& request) {
    calls.emplace_back(request.url());
    QHttpServerResponse r(QByteArray("application/json"), QByteArray(R"({"result":"success"})"));
    // The callback has its own port and so another origin than the site; without this header the
    // page's script could not read the answer.
    r.setHeader("Access-Control-Allow-Origin", "*");
    return r;
  });
  const quint16 port = callback.listen(QHostAddress::LocalHost, 0);
  ASSERT_GT(port, 0);
  ASSERT_NO_FATAL_FAILURE(open());
  const QString back = QStringLiteral("http://127.0.0.1:%1/login/api").arg(port);
  // The callback address sits inside another query, so it is encoded as a whole. The nonce holds a
  // plus, sent as "n%2B1", which shows whether it survives the trip through the site as "n+1".
  ASSERT_NO_FATAL_FAILURE(load("/auth/login?redirect=%2Fapi%2Fv2%2Fweb-auth%2Fcall-client&desktop_callback_url=" +
                               QUrl::toPercentEncoding(back).toStdString() + "&desktop_callback_nonce=n%2B1"));
  wait(runtime_->runScript(QStringLiteral("document.querySelector('button.login').click()")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !calls.empty(); }, 10000));
  EXPECT_EQ(calls[0].queryItemValue(QStringLiteral("nonce"), QUrl::FullyDecoded), QStringLiteral("n+1"));
  // The token is read decoded; encoding it again turns the closing "=" back to "%3D", so it can be
  // compared with the link.
  EXPECT_EQ(QStringLiteral("qirvo:///login?token=") +
                QString::fromLatin1(QUrl::toPercentEncoding(calls[0].queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded))),
            kSiteLink);
  EXPECT_TRUE(QTest::qWaitFor([&] { return eval(QStringLiteral("document.getElementById('done').style.display")) ==
                                           QLatin1String("block"); }, 5000));
  EXPECT_EQ(std::count(seen_.begin(), seen_.end(), kSiteLink), 0) << "the link goes through the callback only";
}

TEST_F(WebLoginSite, TheTvScriptMovesOverTheFormAndAPopUpAndTextIsWrittenExactly) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(load("/auth/login"));
  // Run after the load, as it works on the document then present. The highlight appears with a
  // delay, so it is polled for.
  wait(runtime_->runScript(webLoginTvNavigationScript()));
  EXPECT_TRUE(QTest::qWaitFor([&] { return highlighted() == QLatin1String("email"); }, 3000)) << "#email after 500 ms";

  const QJsonObject info = decodeTvScriptResult(eval(tvScriptCall(QStringLiteral("__tvGetCurrentInfo"))));
  EXPECT_EQ(info.value(QLatin1String("tag")).toString(), QStringLiteral("INPUT"));
  EXPECT_EQ(info.value(QLatin1String("type")).toString(), QStringLiteral("email"));
  EXPECT_EQ(info.value(QLatin1String("label")).toString(), QStringLiteral("Email"));
  EXPECT_GT(info.value(QLatin1String("cx")).toDouble(), 0);

  struct Row {
    int step;
    bool moved;
    const char* after;
  };
  // The rows are one walk, each starting where the last one ended: back from "email" stays, two
  // steps reach "password" and "login", and a further step stays, so the ends do not wrap.
  for (const Row row : {Row{-1, false, "email"}, Row{1, true, "password"}, Row{1, true, "login"}, Row{1, false, "login"}}) {
    const QJsonObject r = move(row.step);
    EXPECT_EQ(r.value(QLatin1String("moved")).toBool(), row.moved) << row.after;
    EXPECT_FALSE(r.value(QLatin1String("inPopup")).toBool());
    EXPECT_EQ(r.value(QLatin1String("length")).toInt(), 3);
    EXPECT_EQ(highlighted(), QString::fromLatin1(row.after));
  }

  // A pop-up takes the navigation over; Up at its first control stays there.
  wait(runtime_->runScript(QStringLiteral(
      "var d=document.createElement('div');d.setAttribute('role','dialog');"
      "d.innerHTML='<button class=\"close\" id=\"x\">x</button><button id=\"ok\">OK</button>';document.body.appendChild(d)")));
  // The highlight was still in the form, so this step enters the pop-up at index 0 and does not
  // count on from the form's position. The button has a class too, but highlighted() prefers its
  // id.
  QJsonObject r = move(1);
  EXPECT_TRUE(r.value(QLatin1String("inPopup")).toBool());
  EXPECT_EQ(r.value(QLatin1String("index")).toInt(), 0);
  EXPECT_EQ(highlighted(), QStringLiteral("x"));
  r = move(-1);
  EXPECT_FALSE(r.value(QLatin1String("moved")).toBool());
  EXPECT_TRUE(r.value(QLatin1String("inPopup")).toBool());
  EXPECT_EQ(move(1).value(QLatin1String("index")).toInt(), 1);

  // Each part could break a script text put together without escaping: both quotes, the backslash,
  // the line separators U+2028 and U+2029 and a closing script tag.
  const QString text = QStringLiteral("a\"b'c\\d") + QChar(0x2028) + QStringLiteral("e") + QChar(0x2029) +
                       QStringLiteral("</script>");
  wait(runtime_->runScript(tvWriteBackScript(QStringLiteral("email"), text)));
  EXPECT_EQ(eval(QStringLiteral("document.getElementById('email').value")), text);
  // The page never sees a key: the script cancels them.
  EXPECT_EQ(eval(QStringLiteral(
                "String(!document.dispatchEvent(new KeyboardEvent('keydown',{cancelable:true,bubbles:true})))")),
            QStringLiteral("true"));
}

TEST_F(WebLoginSite, TextWithoutABoxPassesWithThreeVisibleElementsOnly) {
  ASSERT_NO_FATAL_FAILURE(open());
  struct Row {
    const char* path;
    bool ok;
  };
  // One page on either side of the verdict, loaded in the same view.
  for (const Row row : {Row{"/site/text-without-box-2", false}, Row{"/site/text-without-box", true}}) {
    ASSERT_NO_FATAL_FAILURE(load(row.path));
    EXPECT_EQ(wait(runtime_->collectSnapshot()).contentOk(), row.ok) << row.path;
  }
}

TEST_F(WebLoginSite, TheRenderProcessEndsWithinFiveSecondsOfThePop) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(load("/auth/login"));
  // The id is read while the page is up, since the runtime is destroyed before the last check.
  const qint64 pid = runtime_->renderProcessPid();
  ASSERT_GT(pid, 0);
  // Guards the last check: a helper that said "gone" for a live process would fail here.
  EXPECT_FALSE(processGone(pid));
  // dispose() is awaited before the objects go, and the runtime goes before the view it was built
  // on. TearDown then resets pointers that are already empty, which does nothing.
  wait(runtime_->dispose());
  runtime_.reset();
  view_.reset();
  EXPECT_TRUE(QTest::qWaitFor([&] { return processGone(pid); }, 5000));
}

}  // namespace
}  // namespace qirvo::account
