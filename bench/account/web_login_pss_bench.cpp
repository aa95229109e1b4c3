// The memory the embedded web login costs. PSS (smaps_rollup) of this process
// and every process below it (the web engine's) is read at the login page, with
// the web page shown over the stand-in site, 5 s after the page went, and after
// two more visits. Printed: each figure, the shown and gone figures over the
// login page, and the growth per visit (goal: at most 2 MiB), of all the PSS and
// of its anonymous and shared-memory part alone.
//
//   bench/account_web_login_pss_bench      (on a display; make bench runs it)
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <QCoroTask>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <set>

#include "app/account/qml/web_engine_login_runtime.h"
#include "bench/support/goal.h"
#include "tools/standins/http/backend_standin.h"

Q_IMPORT_QML_PLUGIN(Qirvo_UiPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_L10nPlugin)
Q_IMPORT_QML_PLUGIN(Qirvo_AccountPlugin)

namespace {

using namespace qirvo;

qint64 parentOf(const QString& pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return -1;
  const QByteArray text = stat.readAll();
  const qsizetype close = text.lastIndexOf(')');
  if (close < 0) return -1;
  const QList<QByteArray> fields = text.mid(close + 2).split(' ');
  return fields.size() > 1 ? fields[1].toLongLong() : -1;
}

// kB of PSS of one process, all of it and its anonymous and shared-memory
// part; 0 when it is gone.
struct Pss {
  qint64 all = 0;
  qint64 anon = 0;
};
Pss pssOf(qint64 pid) {
  QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
  if (!rollup.open(QIODevice::ReadOnly)) return {};
  Pss out;
  for (const QByteArray& line : rollup.readAll().split('\n')) {
    const qint64 kb = line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toLongLong();
    if (line.startsWith("Pss:")) out.all = kb;
    if (line.startsWith("Pss_Anon:") || line.startsWith("Pss_Shmem:")) out.anon += kb;
  }
  return out;
}

// This process and everything started below it, in MiB: all of the PSS and
// its anonymous and shared-memory part. The file-backed rest is shared with
// every other process that maps the same libraries, so it moves with what
// else runs on the machine; what a visit leaves behind is in the other part.
struct TreePss {
  double all = 0;
  double anon = 0;
};
TreePss treePss() {
  std::set<qint64> tree{getpid()};
  bool grew = true;
  const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  while (grew) {
    grew = false;
    for (const QString& pid : pids) {
      bool number = false;
      const qint64 id = pid.toLongLong(&number);
      if (!number || tree.count(id)) continue;
      if (tree.count(parentOf(pid))) grew = tree.insert(id).second || grew;
    }
  }
  TreePss out;
  for (qint64 pid : tree) {
    const Pss p = pssOf(pid);
    out.all += double(p.all) / 1024.0;
    out.anon += double(p.anon) / 1024.0;
  }
  return out;
}

// Lets the event loop run for a while: the engine frees and settles on its own time.
void settle(int ms) { QTest::qWait(ms); }

class Visit {
 public:
  Visit(QQmlEngine& engine, const QString& url) {
    view_ = std::make_unique<QQuickView>(&engine, nullptr);
    view_->setSource(QUrl(QStringLiteral("qrc:/Qirvo/Account/qml/WebLoginWebView.qml")));
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    view_->resize(800, 700);
    view_->show();
    if (!QTest::qWaitForWindowExposed(view_.get())) return;
    runtime_ = std::make_unique<account::WebEngineLoginRuntime>(view_->rootObject());
    view_->rootObject()->setProperty("runtime", QVariant::fromValue(static_cast<QObject*>(runtime_.get())));
    account::WebLoginRuntimeCallbacks cb;
    cb.isAppLink = [](const QString& link) { return link.startsWith(QLatin1String("qirvo://")); };
    cb.onPageFinished = [this] { finished_ = true; };
    QCoro::waitFor(runtime_->initialize(std::move(cb)));
    QCoro::waitFor(runtime_->loadUrl(url));
    finished_ = QTest::qWaitFor([this] { return finished_; }, 20000);
  }
  bool loaded() const { return finished_; }
  void pop() {
    if (runtime_) QCoro::waitFor(runtime_->dispose());
    runtime_.reset();
    view_.reset();
  }

 private:
  std::unique_ptr<QQuickView> view_;
  std::unique_ptr<account::WebEngineLoginRuntime> runtime_;
  bool finished_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  account::registerWebLoginUrlScheme();
  QtWebEngineQuick::initialize();
  QGuiApplication app(argc, argv);

  standins::BackendStandIn backend(standins::loadScenarioFile(QIRVO_RUN_SCENARIO));
  const QString site = QString::fromStdString(backend.url("/auth/login?redirect=%2Fapi%2Fv2%2Fweb-auth%2Fcall-client"));

  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/"));
  // The login page, drawn without the app around it (its model finds no
  // container and stays idle): what the window costs before any web page.
  QQuickView login(&engine, nullptr);
  login.setSource(QUrl(QStringLiteral("qrc:/Qirvo/Account/qml/LoginPage.qml")));
  login.setResizeMode(QQuickView::SizeRootObjectToView);
  login.resize(800, 700);
  login.show();
  if (!QTest::qWaitForWindowExposed(&login)) {
    std::fprintf(stderr, "the login page was not shown\n");
    return 1;
  }
  settle(2000);
  const TreePss baseline = treePss();

  TreePss shown;
  std::vector<TreePss> gone;
  for (int visit = 0; visit < 3; ++visit) {
    Visit page(engine, site);
    if (!page.loaded()) {
      std::fprintf(stderr, "the stand-in site did not load\n");
      return 1;
    }
    settle(1000);
    if (visit == 0) shown = treePss();
    page.pop();
    settle(5000);
    gone.push_back(treePss());
  }

  std::printf("web login PSS (app and web engine children), MiB: all / anonymous and shared memory\n");
  const auto row = [&](const char* what, const TreePss& at) {
    std::printf("  %-24s %8.1f (+%.1f) / %6.1f (+%.1f)\n", what, at.all, at.all - baseline.all, at.anon,
                at.anon - baseline.anon);
  };
  std::printf("  %-24s %8.1f / %6.1f\n", "login page (baseline)", baseline.all, baseline.anon);
  row("web page shown", shown);
  row("5 s after the pop", gone[0]);
  row("after two more visits", gone[2]);
  const double perVisit = (gone[2].all - gone[0].all) / 2.0;
  const double anonPerVisit = (gone[2].anon - gone[0].anon) / 2.0;
  std::printf("  growth per visit         %8.2f / %6.2f\n", perVisit, anonPerVisit);
  bench::printGoal("web login: PSS growth per visit", perVisit,
                   bench::Goal{bench::Goal::Op::atMost, 2.0, "MiB", "growth per visit at most 2 MiB"});
  bench::printGoal("web login: anonymous PSS growth per visit", anonPerVisit,
                   bench::Goal{bench::Goal::Op::atMost, 2.0, "MiB", "growth per visit at most 2 MiB"});
  return 0;
}
