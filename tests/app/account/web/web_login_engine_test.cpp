// The web login page's web view on the real engine, over pages served from
// loopback: every way a site reaches the app's scheme is taken over once with
// the link as sent; other schemes go nowhere; each page starts with empty
// storage; the page's errors reach the log only through the diagnostics
// channel; the snapshot reads a real document.
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QCoroTask>
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "app/account/qml/web_engine_login_runtime.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "tests/app/account/account_log.h"

// These three QML modules are linked in as static plugins. No other line here names their plugin
// classes, so the macros keep them in the program; without them the engine could not load the
// modules' types.
Q_IMPORT_QML_PLUGIN(Qirvo_UiPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_L10nPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_AccountPlugin)

namespace qirvo::account {
namespace {

// The plus sign stays encoded, so a link decoded on the way would read "A+B" and no longer equal
// this one. Where it goes into a template with arg(), no second arg() may follow, since the "%2"
// of "%2B" would be taken for a place marker.
const QString kLink = QStringLiteral("qirvo:///login?token=A%2BB");

QString page(const QString& body) {
  return QStringLiteral("<!doctype html><html><head><title>Sign in</title></head><body>") + body +
         QStringLiteral("</body></html>");
}

// The pages of one test, by name under "/p/".
class PageServer {
 public:
  PageServer() {
    // Pages are looked up at request time, so a test may add them after the server has started
    // listening.
    server_.route(QStringLiteral("/p/<arg>"), [this](const QString& name) {
      // This name is answered before the map is asked, so a page added as "redirect" would not be
      // served.
      if (name == QLatin1String("redirect")) {
        QHttpServerResponse r(QHttpServerResponder::StatusCode::Found);
        r.setHeader("Location", kLink.toUtf8());
        return r;
      }
      const auto it = pages_.find(name);
      if (it == pages_.end()) return QHttpServerResponse(QHttpServerResponder::StatusCode::NotFound);
      return QHttpServerResponse(QByteArray("text/html; charset=utf-8"), it->second.toUtf8());
    });
    // Port 0 lets the system pick a free port, so runs side by side do not collide. A failed
    // listen leaves 0, which SetUp checks.
    port_ = server_.listen(QHostAddress::LocalHost, 0);
  }
  void add(const QString& name, const QString& html) { pages_[name] = html; }
  // The text is compared with the view's own url, so names must be free of characters that a URL
  // would escape.
  QString url(const QString& name) const { return QStringLiteral("http://127.0.0.1:%1/p/%2").arg(port_).arg(name); }
  quint16 port() const { return port_; }

 private:
  QHttpServer server_;
  std::map<QString, QString> pages_;
  quint16 port_ = 0;
};

// Spins the event loop until the task is done. PageServer answers from this same thread, so a
// plain blocking wait would keep its pages from being served.
template <class T>
T wait(QCoro::Task<T> task) {
  return QCoro::waitFor(std::move(task));
}
inline void wait(QCoro::Task<void> task) { QCoro::waitFor(std::move(task)); }
// Whether the task failed; its error is caught inside, so the wait always ends.
template <class T>
bool fails(QCoro::Task<T> task) {
  auto probe = [](QCoro::Task<T> t) -> QCoro::Task<bool> {
    try {
      // The value is dropped; an exception derived from std::exception is what counts as a
      // failure.
      co_await std::move(t);
    } catch (const std::exception&) {
      co_return true;
    }
    co_return false;
  };
  return QCoro::waitFor(probe(std::move(task)));
}

// A test adds its pages, calls open() and then load(). The engine is declared before the view, so
// it outlives it.
class WebLoginEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::setSensitiveEncryptEnabled(false);
    test::clearLog();
    engine_.addImportPath(QStringLiteral("qrc:/"));
    ASSERT_GT(server_.port(), 0);
  }
  void TearDown() override {
    runtime_.reset();
    view_.reset();
  }
  // A new view with a new runtime, configured.
  void open() {
    // The runtime was built on the view's root item, so on a second call the old one ends before
    // the assignment below destroys its view. TearDown keeps the same order.
    runtime_.reset();
    view_ = std::make_unique<QQuickView>(&engine_, nullptr);
    view_->setSource(QUrl(QStringLiteral("qrc:/Qirvo/Account/qml/WebLoginWebView.qml")));
    ASSERT_EQ(view_->status(), QQuickView::Ready) << view_->errors().value(0).toString().toStdString();
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    view_->resize(800, 600);
    view_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    runtime_ = std::make_unique<WebEngineLoginRuntime>(view_->rootObject());
    view_->rootObject()->setProperty("runtime", QVariant::fromValue(static_cast<QObject*>(runtime_.get())));
    WebLoginRuntimeCallbacks cb;
    cb.isAppLink = [this](const QString& url) {
      // Each address asked about is recorded, whatever the answer, so tests count exact matches of
      // kLink and not the length of seen_.
      seen_.push_back(url);
      return url.startsWith(QLatin1String("qirvo://"));
    };
    cb.onPageFinished = [this] { ++finished_; };
    wait(runtime_->initialize(std::move(cb)));
  }
  void load(const QString& name) {
    // The counter is compared with its value before the load, so a page finished earlier cannot
    // end the wait. The ASSERT below leaves load() alone, hence the ASSERT_NO_FATAL_FAILURE around
    // its calls.
    const int before = finished_;
    wait(runtime_->loadUrl(server_.url(name)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished_ > before; }, 15000)) << name.toStdString();
  }
  QString currentUrl() const { return runtime_->webView()->property("url").toUrl().toString(); }

  PageServer server_;
  QQmlEngine engine_;
  std::unique_ptr<QQuickView> view_;
  std::unique_ptr<WebEngineLoginRuntime> runtime_;
  std::vector<QString> seen_;
  int finished_ = 0;
};

TEST_F(WebLoginEngine, EveryWayToTheAppLinkIsTakenOverOnce) {
  struct Row {
    const char* name;
    QString body;
  };
  // The 50 ms timers let the page finish loading before it navigates, as load() waits for that
  // finish. In "capitals" the scheme must arrive in lower case to pass, since both startsWith and
  // the count are case-sensitive.
  const std::vector<Row> rows{
      {"script", QStringLiteral("<p>x</p><script>setTimeout(function(){location.href='%1'},50)</script>").arg(kLink)},
      {"iframe", QStringLiteral("<p>x</p><iframe src='%1'></iframe>").arg(kLink)},
      {"blank", QStringLiteral("<a id='a' target='_blank' href='%1'>go</a><script>setTimeout(function(){"
                               "window.open('%1','_blank')},50)</script>").arg(kLink)},
      {"capitals", QStringLiteral("<p>x</p><script>setTimeout(function(){location.href='QIRVO:///login?token=A%2BB'},50)</script>")},
  };
  for (const Row& row : rows) server_.add(QString::fromLatin1(row.name), page(row.body));
  // Goes by way of an ordinary address whose 302 answer carries the link, so the link first shows
  // in a redirect and not in the page.
  server_.add(QStringLiteral("toredirect"),
              page(QStringLiteral("<p>x</p><script>setTimeout(function(){location.href='/p/redirect'},50)</script>")));
  std::vector<QString> names;
  for (const Row& row : rows) names.push_back(QString::fromLatin1(row.name));
  names.push_back(QStringLiteral("toredirect"));
  for (const QString& name : names) {
    ASSERT_NO_FATAL_FAILURE(open());
    seen_.clear();
    ASSERT_NO_FATAL_FAILURE(load(name));
    const auto links = [&] { return std::count(seen_.begin(), seen_.end(), kLink); };
    EXPECT_TRUE(QTest::qWaitFor([&] { return links() >= 1; }, 10000)) << name.toStdString();
    QTest::qWait(300);  // a second report would come within this
    EXPECT_EQ(links(), 1) << name.toStdString();
    // The main page did not move: the link was taken over, not loaded.
    EXPECT_TRUE(currentUrl().startsWith(QLatin1String("http://127.0.0.1"))) << name.toStdString();
  }
  // The token must be absent from the log both as sent and decoded.
  EXPECT_EQ(test::logCount(QStringLiteral("A%2BB")), 0);
  EXPECT_EQ(test::logCount(QStringLiteral("A+B")), 0);
}

TEST_F(WebLoginEngine, AnUnknownSchemeGoesNowhereAndThePageStays) {
  // The title changes 300 ms after the attempt, which shows that the script still runs and gives
  // the navigation time to do harm before the address is compared.
  server_.add(QStringLiteral("foo"),
              page(QStringLiteral("<p>x</p><script>setTimeout(function(){location.href='foo:bar';"
                                  "setTimeout(function(){document.title='tried'},300)},50)</script>")));
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(load(QStringLiteral("foo")));
  EXPECT_TRUE(QTest::qWaitFor([&] { return runtime_->webView()->property("title").toString() == QLatin1String("tried"); }, 5000));
  EXPECT_EQ(currentUrl(), server_.url(QStringLiteral("foo")));
  EXPECT_EQ(std::count(seen_.begin(), seen_.end(), kLink), 0);
}

TEST_F(WebLoginEngine, EveryPageStartsWithoutCookiesOrStorage) {
  server_.add(QStringLiteral("store"), page(QStringLiteral("<p>x</p><script>document.cookie='s=1; max-age=3600';"
                                                           "localStorage.setItem('k','v')</script>")));
  server_.add(QStringLiteral("plain"), page(QStringLiteral("<p>x</p>")));
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(load(QStringLiteral("store")));
  // Shows that storage works within a page; otherwise the empty answer below would prove nothing.
  EXPECT_EQ(wait(runtime_->evaluateScript(QStringLiteral("document.cookie + '|' + localStorage.getItem('k')"))),
            QStringLiteral("s=1|v"));
  // The second page has the same host and port, so storage shared between views would show. An
  // empty cookie string and a null item join to "|null".
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(load(QStringLiteral("plain")));
  EXPECT_EQ(wait(runtime_->evaluateScript(QStringLiteral("document.cookie + '|' + localStorage.getItem('k')"))),
            QStringLiteral("|null"));
}

TEST_F(WebLoginEngine, PageErrorsReachTheLogThroughTheChannelOnly) {
  // 3000 letters cannot fit in a line of fewer than 2200, the limit checked below, so the text
  // must have been cut.
  const QString longText(3000, QLatin1Char('z'));
  // The page polls every 20 ms until data-go is set. It then stops the timer so the errors come
  // once, and schedules the rejection before the throw, which ends the callback.
  server_.add(QStringLiteral("errors"),
              page(QStringLiteral("<p>x</p><script>var t=setInterval(function(){if(!document.body.getAttribute('data-go'))return;"
                                  "clearInterval(t);setTimeout(function(){Promise.reject(new Error('nope'))},0);"
                                  "throw new Error('boom-%1')},20)</script>")
                       .arg(longText)));
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(load(QStringLiteral("errors")));
  // After the installer: the page's own errors, later than its load.
  wait(runtime_->runScript(QStringLiteral("document.body.setAttribute('data-go', '1')")));
  // One line for the thrown error and one for the rejected promise.
  EXPECT_TRUE(QTest::qWaitFor([] { return test::logCount(QStringLiteral("Mobile WebView diagnostics: ")) >= 2; }, 10000));
  const QStringList lines = test::logLines(QStringLiteral("Mobile WebView diagnostics: "));
  ASSERT_GE(lines.size(), 2);
  EXPECT_TRUE(lines.filter(QStringLiteral("unhandledrejection")).size() == 1);
  for (const QString& line : lines) EXPECT_LT(line.size(), 2000 + 200);
  // The installer's console lines are dropped by the view.
  EXPECT_EQ(test::logCount(QStringLiteral("[QIRVO_WEBVIEW_DIAG]")) , lines.filter(QStringLiteral("[QIRVO_WEBVIEW_DIAG]")).size());
}

TEST_F(WebLoginEngine, TheSnapshotReadsTheDocument) {
  server_.add(QStringLiteral("form"), page(QStringLiteral("<main id='app'><input id='email'><input id='password' "
                                                          "type='password'><button class='login'>Sign in</button></main>")));
  server_.add(QStringLiteral("empty"), QStringLiteral("<!doctype html><html><body></body></html>"));
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(load(QStringLiteral("form")));
  const WebLoginPageSnapshot s = wait(runtime_->collectSnapshot());
  EXPECT_EQ(s.title, QStringLiteral("Sign in"));
  EXPECT_EQ(s.rootSelector, QStringLiteral("#app"));
  EXPECT_GE(s.visibleElementCount, 3);
  EXPECT_TRUE(s.contentOk());
  EXPECT_GT(runtime_->renderProcessPid(), 0);
  // Loaded in the same view, so the snapshot must describe the present document and not the one
  // before.
  ASSERT_NO_FATAL_FAILURE(load(QStringLiteral("empty")));
  EXPECT_FALSE(wait(runtime_->collectSnapshot()).contentOk());
  // A script that throws fails the task, and so does an evaluation to null, while a number is
  // accepted.
  EXPECT_TRUE(fails(runtime_->runScript(QStringLiteral("throw new Error('x')"))));
  EXPECT_TRUE(fails(runtime_->evaluateScript(QStringLiteral("null"))));
  EXPECT_FALSE(fails(runtime_->evaluateScript(QStringLiteral("1 + 1"))));
}

}  // namespace
}  // namespace qirvo::account

namespace qirvo::account {
namespace {

// The page itself builds (its state needs the app's navigator, which this
// program has not: it stays without one and shows its spinner).
TEST(WebLoginPageView, Loads) {
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/"));
  QQuickView view(&engine, nullptr);
  view.setSource(QUrl(QStringLiteral("qrc:/Qirvo/Account/qml/WebLoginPage.qml")));
  ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
  // findChild matches both object name and type, and gives null if either differs. isVisible
  // counts the parents' visibility too and needs no shown window.
  QQuickItem* spinner = view.rootObject()->findChild<QQuickItem*>(QStringLiteral("webLoginSpinner"));
  ASSERT_TRUE(spinner);
  EXPECT_TRUE(spinner->isVisible());
}

}  // namespace
}  // namespace qirvo::account
