// The viewers' UI-thread time per update, each against a bare ListView given
// the same rows by a reset in the same run (offscreen, a rendered frame after
// each update):
// - connections: 2,000 active (20 replaced per poll, all counters growing), a
//   full history, Active sorted by speed, one poll per iteration. The core's
//   making of the reply and the reply's decoding are left out: the core makes
//   it in its own process, and the process client decodes a reply this large,
//   together with the request's decoder, on its worker thread;
// - logs: a full ring taking 200 lines per update.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QStandardItemModel>
#include <benchmark/benchmark.h>

#include <memory>

#include "app/core/controller/core_controller.h"
#include "app/core/protocol/core_client.h"
#include "app/screens/connections/connections_page_model.h"
#include "app/screens/logs/logs_page_model.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/shell/registry/registry_core.h"
#include "app/shell/registry/startup_values.h"
#include "app/state/async/fake_time.h"
#include "app/state/models/requests_notifier.h"
#include "app/state/provider/provider_container.h"
#include "bench/support/ratio_reporter.h"
#include "tests/support/placeholder_geo_files.h"

namespace {

using namespace qirvo;
using core::Json;

// A ready core whose connections grow and turn over like the stand-in's.
class ChurningCore : public core::CoreClient {
 public:
  explicit ChurningCore(async::TimerFactory& timers) : CoreClient(timers) {
    ready_.complete();
    for (int i = 0; i < 2000; ++i) live_.push_back(make());
  }
  ~ChurningCore() override { endLifetime(); }
  async::Completer<void> ready() const override { return ready_; }
  QCoro::Task<core::CoreReply> request(core::ActionMethod method, std::optional<std::chrono::milliseconds>,
                                       Json) override {
    if (method != core::ActionMethod::getConnections) co_return core::CoreReply(Json(true));
    co_return core::CoreReply(Json(nextReply()));
  }
  // Like the process client: the reply made (by the core) and decoded off the
  // UI thread; the UI thread resumes with the decoded value.
  QCoro::Task<core::CoreReply> requestDecoded(core::ActionMethod method, std::optional<std::chrono::milliseconds>,
                                              Json, core::CoreReplyDecoder decode) override {
    if (method != core::ActionMethod::getConnections || !decode) co_return core::CoreReply(Json(true));
    worker_ = QtConcurrent::run([this, decode = std::move(decode)] { return decode(Json(nextReply())); });
    std::any decoded = co_await worker_;
    co_return core::CoreReply::decodedReply(std::move(decoded));
  }
  // Blocks until the reply of the poll under way is decoded.
  void waitForWorker() { worker_.waitForFinished(); }

 private:
  std::string nextReply() {
    for (Json& c : live_) {
      c["upload"] = c["upload"].get<std::int64_t>() + static_cast<std::int64_t>(next_ % 977);
      c["download"] = c["download"].get<std::int64_t>() + static_cast<std::int64_t>(next_ % 4099);
    }
    for (int k = 0; k < 20; ++k) live_[static_cast<std::size_t>((next_ * 7919 + k * 101) % live_.size())] = make();
    return Json{{"connections", live_}, {"uploadTotal", 1}, {"downloadTotal", 2}}.dump();
  }
  Json make() {
    const std::size_t n = next_++;
    return Json{{"id", "c" + std::to_string(n)},
                {"upload", n % 1000},
                {"download", n % 5000},
                {"start", "2024-01-01T00:00:00Z"},
                {"metadata", {{"network", "tcp"}, {"host", "h" + std::to_string(n % 300) + ".test"},
                              {"destinationIP", "198.51.100.7"}, {"destinationPort", "443"}}},
                {"chains", Json::array({"node", "Proxy"})},
                {"rule", "MATCH"}};
  }
  async::Completer<void> ready_;
  QFuture<std::any> worker_;
  std::vector<Json> live_;
  std::size_t next_ = 0;
};

// A ListView over a model in an offscreen window, a delegate as simple as the
// baseline's. The role must not be "text": the delegate's required property
// would hide the Text's own and nothing would be drawn.
class ShownList {
 public:
  ShownList(QAbstractItemModel* model, const char* role) {
    QQmlComponent component(&engine_);
    component.setData(QStringLiteral(R"(
      import QtQuick
      Window {
        width: 800; height: 800; visible: true
        property alias model: list.model
        ListView {
          id: list
          anchors.fill: parent
          reuseItems: true
          delegate: Text { required property string %1; width: ListView.view.width; height: 20; text: %1 }
        }
      })").arg(QString::fromLatin1(role)).toUtf8(), QUrl());
    window_.reset(qobject_cast<QQuickWindow*>(component.create()));
    if (!window_) qFatal("%s", qPrintable(component.errorString()));
    window_->setProperty("model", QVariant::fromValue<QObject*>(model));
    frame();
  }
  void frame() { window_->grabWindow(); }

 private:
  QQmlEngine engine_;
  std::unique_ptr<QQuickWindow> window_;
};

void settle(async::FakeTime& time) {
  for (int i = 0; i < 4; ++i) {
    QCoreApplication::processEvents();
    time.flush();
  }
}

struct ConnectionsRun {
  async::FakeTime time;
  ChurningCore client{time};
  test::PlaceholderGeoFiles geo{std::filesystem::temp_directory_path() / "qirvo-bench-geo"};
  core::CoreController controller{client, geo, core::CoreController::Sources{}};
  state::ProviderContainer container{
      {core::coreControllerProvider.overrideWithValue(std::shared_ptr<core::CoreController>(std::shared_ptr<void>(), &controller)),
       shell::containerTimersProvider.overrideWithValue(std::shared_ptr<async::TimerFactory>(std::shared_ptr<void>(), &time))}};
  screens::ConnectionsPageModel page;
  int polls = 0;
  ConnectionsRun() {
    QObject::connect(&page, &screens::ConnectionsPageModel::activeChanged, [this] { ++polls; });
    page.start(container);
    client.waitForWorker();
    settle(time);
    for (int i = 0; i < 3; ++i) {  // the history fills up
      time.advance(std::chrono::seconds(1));
      client.waitForWorker();
      settle(time);
    }
    page.setSortType(static_cast<int>(state::ConnectionSortType::speed));
  }
};

void BM_ConnectionsPoll(benchmark::State& state) {
  ConnectionsRun run;
  ShownList view(&run.page.activeRowModel(), "title");
  for (auto _ : state) {
    state.PauseTiming();
    run.time.advance(std::chrono::seconds(1));  // the tick sends the poll
    run.client.waitForWorker();
    state.ResumeTiming();
    settle(run.time);
    view.frame();
  }
  if (run.polls < 4 + static_cast<int>(state.iterations())) state.SkipWithError("a poll did not finish in its turn");
}

// The same shown rows, handed to a plain model by a reset.
void BM_ConnectionsBareReset(benchmark::State& state) {
  ConnectionsRun run;
  QStandardItemModel bare;
  bare.setItemRoleNames({{Qt::UserRole + 1, "title"}});
  ShownList view(&bare, "title");
  for (auto _ : state) {
    state.PauseTiming();
    run.time.advance(std::chrono::seconds(1));
    run.client.waitForWorker();
    settle(run.time);
    std::vector<QString> titles;
    for (const auto& row : run.page.activeRowModel().list()) titles.push_back(QString::fromStdString(row.title));
    state.ResumeTiming();
    bare.clear();
    for (const QString& t : titles) {
      auto* item = new QStandardItem;
      item->setData(t, Qt::UserRole + 1);
      bare.appendRow(item);
    }
    view.frame();
  }
}

void writeLines(shell::MemoryLogOutput& ring, int n, int& counter) {
  for (int i = 0; i < n; ++i)
    ring.write(shell::LogRecord::make(shell::AppLogLevel::info,
                                      QStringLiteral("[CORE] line %1 of the bench with some text").arg(counter++),
                                      QString(), std::chrono::system_clock::now()));
}

void BM_LogsUpdate(benchmark::State& state) {
  shell::MemoryLogOutput ring(2000, true);
  int counter = 0;
  writeLines(ring, 2000, counter);
  async::FakeTime time;
  state::ProviderContainer container{
      {shell::containerTimersProvider.overrideWithValue(std::shared_ptr<async::TimerFactory>(std::shared_ptr<void>(), &time))}};
  screens::LogsPageModel page;
  page.start(container, ring);
  ShownList view(qobject_cast<QAbstractItemModel*>(page.lines()), "line");
  for (auto _ : state) {
    state.PauseTiming();
    writeLines(ring, 200, counter);
    state.ResumeTiming();
    QCoreApplication::processEvents();
    page.applyPendingChange();
    view.frame();
  }
}

void BM_LogsBareReset(benchmark::State& state) {
  shell::MemoryLogOutput ring(2000, true);
  int counter = 0;
  writeLines(ring, 2000, counter);
  QStandardItemModel bare;
  bare.setItemRoleNames({{Qt::UserRole + 1, "line"}});
  ShownList view(&bare, "line");
  for (auto _ : state) {
    state.PauseTiming();
    writeLines(ring, 200, counter);
    state.ResumeTiming();
    const QStringList lines = ring.lines();
    bare.clear();
    for (const QString& l : lines) {
      auto* item = new QStandardItem;
      item->setData(l, Qt::UserRole + 1);
      bare.appendRow(item);
    }
    view.frame();
  }
}

BENCHMARK(BM_ConnectionsPoll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectionsBareReset)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogsUpdate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogsBareReset)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  QGuiApplication app(argc, argv);
  return qirvo::bench::runBenchmarksWithRatios(
      argc, argv,
      {{"BM_ConnectionsPoll", "BM_ConnectionsBareReset", "the poll at most 5 ms"},
       {"BM_LogsUpdate", "BM_LogsBareReset", "the update at most 5 ms"}});
}
