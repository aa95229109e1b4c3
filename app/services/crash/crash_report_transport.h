#pragma once
// Where envelopes go and how: the DSN that names the service's project and key,
// and the delivery of one envelope over Qt Network (so the application's proxy
// factory applies) to the ingestion endpoint the DSN names.
//
//   CrashReportTransport transport(timers, std::chrono::seconds(10));
//   const bool accepted = co_await transport.post(*CrashReportDsn::parse(dsn), envelope);
//
// The transport lives on the thread that creates it: its network work and its
// time limit run there.
#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace qirvo::async {
class TimerFactory;
}  // namespace qirvo::async

namespace qirvo::shell {

// "<scheme>://<public key>@<host>[:port]/<project>".
struct CrashReportDsn {
  QString scheme;
  QString publicKey;
  QString host;
  int port = -1;
  QString projectId;

  // None when the text is not of that form.
  static std::optional<CrashReportDsn> parse(const QString& text);
  QString text() const;
  // "<scheme>://<host>[:port]/api/<project>/envelope/".
  QUrl envelopeUrl() const;
  // The value of the X-Sentry-Auth header.
  QByteArray authHeader() const;
};

// The process's DSN: the build's project key and service domain under a first
// label of eight random characters, drawn once per process. A test seam
// replaces it whole.
inline constexpr const char* kCrashReportDsnVariable = "QIRVO_CRASH_REPORT_DSN";
QString crashReportDsn();

class CrashReportTransport {
 public:
  // `timeout`: how long one envelope may take until the service's answer.
  CrashReportTransport(std::shared_ptr<async::TimerFactory> timers, std::chrono::milliseconds timeout);
  ~CrashReportTransport();
  CrashReportTransport(const CrashReportTransport&) = delete;
  CrashReportTransport& operator=(const CrashReportTransport&) = delete;

  // True once the service answered with a 2xx status; false on any other
  // answer, a network error or no answer within the time limit. The caller
  // keeps the transport alive until the task ends.
  QCoro::Task<bool> post(CrashReportDsn dsn, QByteArray envelope);

 private:
  std::shared_ptr<async::TimerFactory> timers_;
  std::chrono::milliseconds timeout_;
  std::unique_ptr<QNetworkAccessManager> network_;  // made at the first post
};

}  // namespace qirvo::shell
