#pragma once
// How the feature-flag client reaches its service. One exchange is a remote
// evaluation: a JSON body posted to the evaluation URL, a JSON answer back.
// Streaming updates are asked for once; a transport may refuse them, and then
// the client is refreshed by polling.
//
//   auto transport = std::make_shared<FeatureFlagHttpTransport>(vuvadar);
//   std::optional<Json> answer = co_await transport->evaluate(url, body);  // throws on failure
#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

#include "app/services/http/http_client.h"
#include "app/services/vuvadar/vuvadar_service.h"

namespace qirvo::services {

// The transport does not offer streaming updates.
class FeatureFlagStreamRefused : public std::runtime_error {
 public:
  FeatureFlagStreamRefused(const std::string& message, QString stackTrace)
      : std::runtime_error(message), stackTrace_(std::move(stackTrace)) {}
  const QString& stackTrace() const { return stackTrace_; }

 private:
  QString stackTrace_;
};

class FeatureFlagTransport {
 public:
  virtual ~FeatureFlagTransport();
  // The decoded answer to the posted body; none when this transport sends
  // nothing (the client keeps what it has). Throws on any failure, a status
  // outside 200..299 and an answer that is not JSON included.
  virtual QCoro::Task<std::optional<Json>> evaluate(QUrl url, Json body) = 0;
  // Opens a stream of updates for the features at `url`; throws
  // FeatureFlagStreamRefused when the transport does not stream.
  virtual QCoro::Task<void> openStream(QUrl url) = 0;
};

// Sends nothing: a client over it only reads its own cache.
class CacheOnlyFeatureFlagTransport final : public FeatureFlagTransport {
 public:
  QCoro::Task<std::optional<Json>> evaluate(QUrl url, Json body) override;
  QCoro::Task<void> openStream(QUrl url) override;
};

// Over an HTTP client whose adapter is the native library's, with connect and
// receive time-outs of 8 s. Streaming is refused with an info line.
class FeatureFlagHttpTransport final : public FeatureFlagTransport {
 public:
  static constexpr std::chrono::seconds kTimeout{8};
  static constexpr const char* kLogTag = "FEATURE_FLAG";

  explicit FeatureFlagHttpTransport(std::weak_ptr<VuvaDarService> service,
                                    VuvaDarLogSink log = defaultVuvaDarLogSink());
  // Over any adapter (the tests' own, for example).
  explicit FeatureFlagHttpTransport(std::shared_ptr<HttpClientAdapter> adapter,
                                    VuvaDarLogSink log = defaultVuvaDarLogSink());

  QCoro::Task<std::optional<Json>> evaluate(QUrl url, Json body) override;
  QCoro::Task<void> openStream(QUrl url) override;

  const HttpClient& client() const { return client_; }

 private:
  VuvaDarLogSink log_;
  HttpClient client_;
};

}  // namespace qirvo::services
