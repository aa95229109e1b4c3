/*
 * Parses a DSN into its parts, derives the endpoint and authentication header from them, and posts
 * one envelope as a coroutine that yields true or false. In post() the reply's finished signal and
 * a timer share one completer, and the code after the wait tears both down. The network manager is
 * created by the first post and reused by later ones.
 */
#include "app/services/crash/crash_report_transport.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <string>

#include "app/services/models/random_placeholders.h"
#include "app/shell/settings/test_seams.h"
#include "app/state/async/completer.h"
#include "app/state/async/timer_factory.h"
#include "qirvo/build_secrets.h"

namespace qirvo::shell {

std::optional<CrashReportDsn> CrashReportDsn::parse(const QString& text) {
  const QUrl url(text.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty() || url.userName().isEmpty()) return std::nullopt;
  if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) return std::nullopt;
  QString path = url.path();
  while (path.endsWith(QLatin1Char('/'))) path.chop(1);
  // For "/2/" the loop leaves "/2", whose last slash is at 0. "/a/2" gives 2, and a bare "/"
  // shrinks to nothing and gives -1, so both are refused.
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  if (slash != 0) return std::nullopt;  // one path segment: the project
  CrashReportDsn dsn;
  dsn.scheme = url.scheme();
  dsn.publicKey = url.userName();
  dsn.host = url.host();
  // QUrl reports -1 when the text names no port, and text() and envelopeUrl() then leave the port
  // out.
  dsn.port = url.port();
  dsn.projectId = path.mid(1);
  if (dsn.projectId.isEmpty()) return std::nullopt;
  return dsn;
}

QString CrashReportDsn::text() const {
  const QString portText = port >= 0 ? QLatin1Char(':') + QString::number(port) : QString();
  return scheme + QStringLiteral("://") + publicKey + QLatin1Char('@') + host + portText + QLatin1Char('/') +
         projectId;
}

QUrl CrashReportDsn::envelopeUrl() const {
  QUrl url;
  url.setScheme(scheme);
  url.setHost(host);
  if (port >= 0) url.setPort(port);
  url.setPath(QStringLiteral("/api/") + projectId + QStringLiteral("/envelope/"));
  return url;
}

QByteArray CrashReportDsn::authHeader() const {
  return "Sentry sentry_version=7, sentry_client=qirvo.crash/" + QByteArray::fromStdString(std::string(build::appVersion())) +
         ", sentry_key=" + publicKey.toUtf8();
}

QString crashReportDsn() {
  // The first label changes with every process, so a blocked host name does
  // not block the next run too.
  static const QString dsn = [] {
    // Returned as it stands; a malformed value shows up only when the reporter's post() parses it.
    if (const std::optional<QString> seam = platform::testSeam(kCrashReportDsnVariable)) return *seam;
    const std::string host =
        services::expandRandomPlaceholders("__RANDOM_STRING_8__." + std::string(build::crashReportDomain()));
    return QStringLiteral("https://") + QString::fromUtf8(build::crashReportKey().data()) + QLatin1Char('@') +
           QString::fromStdString(host) + QStringLiteral("/2");
  }();
  return dsn;
}

CrashReportTransport::CrashReportTransport(std::shared_ptr<async::TimerFactory> timers,
                                           std::chrono::milliseconds timeout)
    : timers_(std::move(timers)), timeout_(timeout) {}

CrashReportTransport::~CrashReportTransport() = default;

QCoro::Task<bool> CrashReportTransport::post(CrashReportDsn dsn, QByteArray envelope) {
  if (!network_) network_ = std::make_unique<QNetworkAccessManager>();
  QNetworkRequest request(dsn.envelopeUrl());
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-sentry-envelope"));
  request.setRawHeader("X-Sentry-Auth", dsn.authHeader());
  QNetworkReply* reply = network_->post(request, envelope);
  async::Completer<bool> done;
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done]() mutable {
    // Without an HTTP answer the attribute is invalid and toInt() gives 0, which fails the range
    // check.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    done.complete(reply->error() == QNetworkReply::NoError && status >= 200 && status < 300);
  });
  std::unique_ptr<async::Timer> limit = timers_->singleShot(timeout_, [done]() mutable { done.complete(false); });
  async::Future<bool> answer = done.future();
  const bool accepted = co_await answer;
  limit.reset();
  // abort() makes the reply emit finished, so the handler is cut off first and cannot run again
  // for a settled answer.
  reply->disconnect();
  if (!reply->isFinished()) reply->abort();
  // Deletion is deferred because this code may be resuming from inside the reply's own finished
  // signal.
  reply->deleteLater();
  co_return accepted;
}

}  // namespace qirvo::shell
