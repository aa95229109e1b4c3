#pragma once
// Domain discovery's channels. Each handler reads one kind of input ("url",
// "dns_txt", "html_parse"), fetches a sealed answer over it, opens it with the
// app's sealing key and accepts the endpoint it names once that endpoint
// passes a health check. Failures are results (log texts), never thrown,
// except for inputs whose data members have the wrong kind.
#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/endpoint/discovery_settings.h"
#include "app/services/http/http_client.h"
#include "app/services/models/anti_lost_input.h"
#include "app/services/models/feature_flag_config.h"

namespace qirvo::shell {
class UnsafeBox;
}

namespace qirvo::services {

class VuvaDarService;

struct AntiLostResult {
  bool ok = false;
  QString message;  // "OK" when ok
  std::optional<FeatureFlagConfig> endpoint;

  static AntiLostResult success(FeatureFlagConfig endpoint) { return {true, QStringLiteral("OK"), std::move(endpoint)}; }
  static AntiLostResult failure(QString message) { return {false, std::move(message), std::nullopt}; }
};

// What every handler holds.
struct AntiLostContext {
  std::string clientKey;                       // the built-in key, for answers without one
  std::shared_ptr<VuvaDarService> service;     // every request goes through the native library
  std::shared_ptr<const shell::UnsafeBox> box;  // the opener; none: nothing can be opened
  DiscoverySettings settings;
};

class AntiLostHandler {
 public:
  explicit AntiLostHandler(AntiLostContext context) : context_(std::move(context)) {}
  virtual ~AntiLostHandler();

  // The input type this handler serves.
  virtual std::string type() const = 0;
  virtual QCoro::Task<AntiLostResult> handle(AntiLostInput input) = 0;

  // The trimmed plaintext of a sealed text; none without an opener, for a blank
  // text and (with a warning) for anything that does not open as UTF-8.
  std::optional<QString> decrypt(const QString& text) const;
  // The endpoint an opened answer names: "h" (trimmed, placeholders expanded)
  // with "k" or the built-in key. None when "h" is missing or expands to
  // nothing, and (with a warning) when it is not https. A non-text "h" or "k"
  // throws records::DecodeError.
  std::optional<FeatureFlagConfig> decodePayload(const Json& map) const;
  std::shared_ptr<HttpClient> httpClient(Millis connectTimeout, Millis receiveTimeout) const;
  std::shared_ptr<HttpClient> httpClient() const {
    return httpClient(context_.settings.fetchConnectTimeout, context_.settings.fetchReceiveTimeout);
  }

  const AntiLostContext& context() const { return context_; }

 protected:
  // Opens, reads as a JSON object and decodes; throws for text that is not a
  // JSON object and for members of the wrong kind.
  std::optional<FeatureFlagConfig> openPayload(const QString& sealed) const;
  // The same, with every error giving none.
  std::optional<FeatureFlagConfig> openPayloadOrNone(const QString& sealed) const;
  QCoro::Task<bool> healthy(FeatureFlagConfig endpoint) const;

  AntiLostContext context_;
};

// The text of a data member, none when absent or null; throws for another kind.
std::optional<std::string> dataText(const AntiLostInput& input, const char* member);
// A library or client error as a log text, its addresses masked.
QString discoveryErrorText(const std::exception& error);

// "url": the body of a URL (placeholders expanded) is the sealed answer.
class UrlAntiLostHandler final : public AntiLostHandler {
 public:
  using AntiLostHandler::AntiLostHandler;
  std::string type() const override { return "url"; }
  QCoro::Task<AntiLostResult> handle(AntiLostInput input) override;
  // The endpoint in the body of a 200 answer; none for another 2xx status or
  // an answer that does not decode. Throws for failed requests.
  QCoro::Task<std::optional<FeatureFlagConfig>> fetch(QString url) const;
};

// "dns_txt": the first TXT value of a domain, read through DNS-over-HTTPS JSON resolvers.
class DnsTxtAntiLostHandler final : public AntiLostHandler {
 public:
  using AntiLostHandler::AntiLostHandler;
  std::string type() const override { return "dns_txt"; }
  QCoro::Task<AntiLostResult> handle(AntiLostInput input) override;

  // The input's "doh_servers" when it is a list of texts (an empty one
  // included), else the public resolvers.
  std::vector<std::string> dohServers(const AntiLostInput& input) const;
  // The TXT values of the domain in the resolver's JSON answer, whatever its
  // content type; empty for any answer that is not one. Throws for failed requests.
  QCoro::Task<std::vector<QString>> queryTxt(std::string server, QString domain) const;
  // Tries each resolver in turn; the first value that decodes wins.
  QCoro::Task<std::optional<FeatureFlagConfig>> resolve(QString domain, std::vector<std::string> servers) const;

  // An Answer entry that is an object of type 16 with text data.
  static bool isTxtAnswer(const Json& entry);
  // The quoted segments joined; without quotes, the data unquoted and trimmed.
  static QString extractTxtValue(const QString& data);
};

// "html_parse": a page (URL as written) whose first match of a regular
// expression carries the sealed answer in its first group.
class HtmlParseAntiLostHandler final : public AntiLostHandler {
 public:
  using AntiLostHandler::AntiLostHandler;
  std::string type() const override { return "html_parse"; }
  QCoro::Task<AntiLostResult> handle(AntiLostInput input) override;

  // The first group of the first match, when it is not empty. Runs on a
  // worker; an invalid pattern, a runaway search and no match give none.
  QCoro::Task<std::optional<QString>> extractPayload(QString body, QString pattern) const;
  std::optional<FeatureFlagConfig> decodePayloadText(const QString& payload) const { return openPayloadOrNone(payload); }
};

}  // namespace qirvo::services
