// getConnections with 2,000 connections, the reply a connections page polls
// once a second: the UI thread's time per reply, from the reply's first bytes to
// the awaiting coroutine holding the records. The time is the UI thread's own
// CPU time (a thread blocked in its event loop uses none), so the worker's
// share is left out; it is shown as a counter. Both paths take the same reply
// in pipe-sized chunks, as QProcess hands it over.
//
// Today's path is reproduced here as it was: the line splitter that searched
// the whole buffer again for each chunk, the whole line parsed on the UI
// thread, the data copied into the reply, the text turned into a QString and
// back into UTF-8 for the worker that decodes the records.
#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QEventLoop>
#include <QtConcurrent/QtConcurrentRun>
#include <cstring>
#include <ctime>

#include "app/core/process/core_child_process.h"
#include "app/core/process/core_reply_reader.h"
#include "app/core/process/core_request_table.h"
#include "app/core/protocol/core_client.h"
#include "app/state/async/timer_factory.h"

using namespace qirvo;
using namespace std::chrono_literals;

namespace {

constexpr int kConnections = 2000;
constexpr qsizetype kChunk = 64 * 1024;  // what a pipe holds
const std::string kId = "getConnections#1714552200000000benchabc";

double threadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}
double processSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

template <typename Pred>
void spin(Pred done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

core::Json connection(int i) {
  const std::string n = std::to_string(i);
  core::Json m = {{"network", i % 5 ? "tcp" : "udp"},
                  {"type", "Mixed"},
                  {"sourceIP", "198.18.0.1"},
                  {"sourcePort", std::to_string(50000 + i % 15000)},
                  {"destinationIP", "142.250." + std::to_string(i % 250) + ".110"},
                  {"destinationPort", "443"},
                  {"host", "www.example-" + n + ".com"},
                  {"dnsMode", i % 3 ? "normal" : "fake-ip"},
                  {"uid", 501},
                  {"process", "Safari"},
                  {"processPath", "/Applications/Safari.app/Contents/MacOS/Safari"},
                  {"remoteDestination", "142.250." + std::to_string(i % 250) + ".110"},
                  {"sourceGeoIP", core::Json::array()},
                  {"destinationGeoIP", {"US"}},
                  {"destinationIPASN", "AS15169 Google LLC"},
                  {"sourceIPASN", ""},
                  {"specialRules", ""},
                  {"specialProxy", ""}};
  return {{"id", "5f1c2a8e-0b7d-4c1e-9a3f-" + std::string(12 - std::min<std::size_t>(12, n.size()), '0') + n},
          {"upload", 1000 + i * 37},
          {"download", 250000 + i * 1013},
          {"start", "2024-05-01T16:30:00.123456789+08:00"},
          {"metadata", std::move(m)},
          {"chains", {"HK-01", "Proxy"}},
          {"rule", "RuleSet"},
          {"rulePayload", "geosite-google"}};
}

// The reply line as the core writes it (members in the core's order).
QByteArray replyLine() {
  core::Json list = core::Json::array();
  for (int i = 0; i < kConnections; ++i) list.push_back(connection(i));
  const std::string text = core::Json{{"connections", std::move(list)}, {"uploadTotal", 123456789}, {"downloadTotal", 987654321}}.dump();
  nlohmann::ordered_json reply;
  reply["method"] = "getConnections";
  reply["data"] = text;
  reply["id"] = kId;
  reply["code"] = 0;
  return QByteArray::fromStdString(reply.dump() + "\n");
}

std::vector<QByteArray> chunks(const QByteArray& line) {
  std::vector<QByteArray> out;
  for (qsizetype at = 0; at < line.size(); at += kChunk) out.push_back(line.mid(at, kChunk));
  return out;
}

const std::vector<QByteArray>& replyChunks() {
  static const std::vector<QByteArray> c = chunks(replyLine());
  return c;
}

// A client over a bare request table: the reply comes from the benchmark.
class TableClient : public core::CoreClient {
 public:
  explicit TableClient(async::TimerFactory& timers) : CoreClient(timers), table(timers, 300ms) {}
  ~TableClient() override { endLifetime(); }
  QCoro::Task<core::CoreReply> request(core::ActionMethod m, std::optional<std::chrono::milliseconds> t,
                                       core::Json data) override {
    return requestDecoded(m, t, std::move(data), {});
  }
  QCoro::Task<core::CoreReply> requestDecoded(core::ActionMethod, std::optional<std::chrono::milliseconds>, core::Json,
                                              core::CoreReplyDecoder decode) override {
    auto reply = table.add(kId, std::move(decode));
    co_return co_await reply.future();
  }
  core::CoreRequestTable table;
};

// ---- today's path, as it was --------------------------------------------------

void todayTakeLines(QByteArray& buffer, bool atEnd, const std::function<void(QByteArrayView)>& line) {
  const char* const begin = buffer.constData();
  const char* const end = begin + buffer.size();
  const char* start = begin;
  while (start < end) {
    const char* lf = static_cast<const char*>(std::memchr(start, '\n', end - start));
    const char* stop = lf ? lf : end;
    const char* cr = static_cast<const char*>(std::memchr(start, '\r', stop - start));
    const char* p = cr ? cr : lf;
    if (!p) break;
    if (*p == '\r' && p + 1 == end && !atEnd) break;
    line(QByteArrayView(start, p - start));
    if (*p == '\r' && p + 1 < end && p[1] == '\n') ++p;
    start = p + 1;
  }
  if (atEnd && start < end) {
    line(QByteArrayView(start, end - start));
    start = end;
  }
  buffer.remove(0, start - begin);
}

void todayOnStdoutLine(core::CoreRequestTable& requests, QByteArrayView bytes) {
  if (!bytes.isValidUtf8()) return;
  QByteArrayView utf8 = bytes.trimmed();
  QByteArray unicodeTrimmed;
  if (!utf8.isEmpty() && (static_cast<uchar>(utf8.front()) >= 0x80 || static_cast<uchar>(utf8.back()) >= 0x80)) {
    unicodeTrimmed = QString::fromUtf8(utf8).trimmed().toUtf8();
    utf8 = unicodeTrimmed;
  }
  if (utf8.isEmpty()) return;
  core::ActionResult result;
  try {
    core::Json j = core::Json::parse(utf8.constData(), utf8.constData() + utf8.size());
    if (!j.is_object()) return;
    result = core::decodeActionResult(std::move(j));
  } catch (const std::exception&) {
    return;
  }
  if (!result.id || result.id->empty()) return;
  requests.deliver(*result.id, result.data.json());
}

QCoro::Task<std::optional<screens::ConnectionsSnapshot>> todayGetConnections(core::CoreRequestTable& table) {
  auto reply = table.add(kId);
  const core::CoreReply r = co_await reply.future();
  const QString text = r && r->is_string() ? QString::fromStdString(r->get<std::string>()) : QString();
  if (text.isEmpty()) co_return std::nullopt;
  QFuture<std::optional<screens::ConnectionsSnapshot>> work =
      QtConcurrent::run([utf8 = text.toUtf8()]() -> std::optional<screens::ConnectionsSnapshot> {
        try {
          return screens::ConnectionsSnapshot::fromJson(core::Json::parse(utf8.constData(), utf8.constData() + utf8.size()));
        } catch (const std::exception&) {
          return std::nullopt;
        }
      });
  co_return co_await work;
}

// ---- the measurement -------------------------------------------------------------

// Runs `start` (which registers the request), then gives the reply chunk by
// chunk to `feed` and waits for `result`; the iteration's time is the UI
// thread's CPU time from the first chunk to the records.
template <typename Start, typename Feed>
void measure(benchmark::State& state, Start start, Feed feed) {
  double worker = 0, feeding = 0;
  std::optional<screens::ConnectionsSnapshot> held;
  const std::vector<QByteArray>& reply = replyChunks();  // made before any time is taken
  for (auto _ : state) {
    std::optional<std::optional<screens::ConnectionsSnapshot>> result;
    auto ready = start(result);
    spin(ready);
    const double t0 = threadSeconds(), p0 = processSeconds();
    QByteArray buffer;
    for (const QByteArray& c : reply) feed(buffer, c);
    feeding += threadSeconds() - t0;
    spin([&] { return result.has_value(); });
    const double t1 = threadSeconds(), p1 = processSeconds();
    state.SetIterationTime(t1 - t0);
    worker += (p1 - p0) - (t1 - t0);
    if (!*result || (*result)->connections.size() != std::size_t(kConnections)) {
      state.SkipWithError("the reply did not decode");
      break;
    }
    held = std::move(*result);  // the previous records go outside the measured time
  }
  // The UI thread's time up to the last chunk given; the rest is the hand-back.
  state.counters["feed_ms"] = benchmark::Counter(feeding * 1e3 / double(state.iterations()));
  state.counters["worker_ms"] = benchmark::Counter(worker * 1e3 / double(state.iterations()));
  qsizetype bytes = 0;
  for (const QByteArray& c : replyChunks()) bytes += c.size();
  state.counters["reply_kib"] = benchmark::Counter(double(bytes) / 1024);
}

void BM_GetConnectionsToday(benchmark::State& state) {
  async::SystemTimerFactory timers;
  core::CoreRequestTable table(timers, 300ms);
  measure(
      state,
      [&](std::optional<std::optional<screens::ConnectionsSnapshot>>& out) {
        [](core::CoreRequestTable& t, auto& o) -> QCoro::Task<> { o = co_await todayGetConnections(t); }(table, out);
        return [&] { return table.size() == 1; };
      },
      [&](QByteArray& buffer, const QByteArray& chunk) {
        buffer += chunk;
        todayTakeLines(buffer, false, [&](QByteArrayView line) { todayOnStdoutLine(table, line); });
      });
}

void BM_GetConnectionsEnvelopeOnly(benchmark::State& state) {
  async::SystemTimerFactory timers;
  TableClient client(timers);
  core::CoreReplyReader reader(client.table, {});
  qsizetype scanned = 0;
  measure(
      state,
      [&](std::optional<std::optional<screens::ConnectionsSnapshot>>& out) {
        [](TableClient& c, auto& o) -> QCoro::Task<> { o = co_await c.getConnections(); }(client, out);
        return [&] { return client.table.size() == 1; };
      },
      [&](QByteArray& buffer, const QByteArray& chunk) {
        buffer += chunk;
        core::takeLines(buffer, false, [&](QByteArrayView line) { reader.onLine(line, &buffer); }, &scanned);
      });
}

// The floor: the same chunks gathered into lines and nothing done with them.
void BM_GetConnectionsLinesOnly(benchmark::State& state) {
  const std::vector<QByteArray>& reply = replyChunks();
  qsizetype scanned = 0, lines = 0;
  for (auto _ : state) {
    const double t0 = threadSeconds();
    QByteArray buffer;
    for (const QByteArray& c : reply) {
      buffer += c;
      core::takeLines(buffer, false, [&](QByteArrayView line) { lines += line.size(); }, &scanned);
    }
    state.SetIterationTime(threadSeconds() - t0);
  }
  benchmark::DoNotOptimize(lines);
}

BENCHMARK(BM_GetConnectionsToday)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetConnectionsEnvelopeOnly)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetConnectionsLinesOnly)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return qirvo::bench::runBenchmarksWithRatios(
      argc, argv,
      {{"BM_GetConnectionsEnvelopeOnly", "BM_GetConnectionsToday", "UI-thread time per reply at most 1 ms"},
       {"BM_GetConnectionsEnvelopeOnly", "BM_GetConnectionsToday", "UI-thread time per reply, new / today"},
       {"BM_GetConnectionsEnvelopeOnly", "BM_GetConnectionsLinesOnly", "reference: the line gathering alone"}});
}
