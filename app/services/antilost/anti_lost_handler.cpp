/*
 * Finds a service endpoint by one of three routes: a URL that returns a sealed payload, a DNS TXT
 * record asked for over DoH, or a web page searched with a pattern. Each handle fetches a text,
 * turns it into a FeatureFlagConfig and reports success only after the health check has passed.
 * The URL and DNS routes open the text with the box and then read its JSON; the page route hands
 * its match to decodePayloadText. Exceptions while fetching are logged and end in a failure
 * result. The coroutines read context_ through the handler, so it must outlive them.
 */
#include "app/services/antilost/anti_lost_handler.h"

#include <QCoroFuture>
#include <QFuture>
#include <QHostAddress>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>
#include <QUrlQuery>
#include <QtConcurrent/QtConcurrentRun>

#include "app/services/antilost/pattern_search.h"
#include "app/services/endpoint/endpoint_health.h"
#include "app/services/models/random_placeholders.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/shell/sensitive/unsafe_box.h"

namespace qirvo::services {

namespace {

const QString kTag = QString::fromLatin1(kAntiLostLogTag);

void info(const QString& message) { shell::appLogger().tagInfo(kTag, message); }
void warn(const QString& message) { shell::appLogger().tagWarn(kTag, message); }
void error(const QString& message) { shell::appLogger().tagError(kTag, message); }
// The URLs, domains and servers named in this file's log lines pass through here, so they appear
// in the form SensitiveValue gives them.
QString sensitive(const QString& value) { return shell::SensitiveValue(value).toString(); }
QString fromStd(const std::string& text) { return QString::fromStdString(text); }

bool isLoopbackHost(const QString& host) {
  const QString h = host.toLower();
  if (h == QLatin1String("localhost") || h.endsWith(QLatin1String(".localhost"))) return true;
  const QHostAddress address(h);
  return !address.isNull() && address.isLoopback();
}

// A discovered host is trusted only over TLS; tests may use plain loopback.
bool acceptableHost(const std::string& resolved, const DiscoverySettings& settings) {
  const QUrl url(fromStd(resolved));
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https")) return true;
  // Plain http needs both the setting and a loopback host; an address without a scheme fails both
  // tests.
  return settings.allowLoopbackHttp && scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

Json parseJsonObject(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  Json j = Json::parse(bytes.constData(), bytes.constData() + bytes.size());  // throws on bad JSON
  // Valid JSON of another kind, such as [1], is refused here, so callers can look up members
  // without checking the type again.
  if (!j.is_object()) throw records::DecodeError(std::string("expected a JSON object, got ") + j.type_name());
  return j;
}

std::string payloadText(const Json& map, const char* key) {
  const auto it = map.find(key);
  // A missing or null member reads as an empty text, while one of another type, such as a number,
  // throws.
  if (it == map.end() || it->is_null()) return {};
  if (!it->is_string()) throw records::DecodeError(std::string(key) + ": expected a text, got " + it->type_name());
  return it->get<std::string>();
}

QString responseText(const HttpResponse& response) {
  if (const auto* text = std::get_if<QString>(&response.data)) return *text;
  if (const auto* bytes = std::get_if<QByteArray>(&response.data)) return QString::fromUtf8(*bytes);
  return {};
}

}  // namespace

AntiLostHandler::~AntiLostHandler() = default;

// None stands for a missing or null member; a member of another type throws, so a malformed input
// is not taken for an absent one.
std::optional<std::string> dataText(const AntiLostInput& input, const char* member) {
  const records::OpenJson* value = input.data.find(member);
  if (!value || value->isNull()) return std::nullopt;
  if (!value->json().is_string())
    throw records::DecodeError(std::string("data.") + member + ": expected a text, got " + value->json().type_name());
  return value->json().get<std::string>();
}

QString discoveryErrorText(const std::exception& e) { return shell::sensitiveVuvaDarMessage(QString::fromUtf8(e.what())); }

std::optional<QString> AntiLostHandler::decrypt(const QString& text) const {
  const QString trimmed = text.trimmed();
  // Without a box no payload can be opened, and a blank text is not worth a warning.
  if (!context_.box || trimmed.isEmpty()) return std::nullopt;
  try {
    const QByteArray plain = context_.box->open(trimmed.toUtf8());
    // Stateless makes a sequence cut off at the end of the bytes an error instead of something
    // kept for a next call.
    QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = strict(plain);
    // The decoding happens when its result is assigned to the QString above, so the error can be
    // asked for only now. Without the check, invalid bytes would go on as replacement characters.
    if (strict.hasError()) throw std::runtime_error("the opened payload is not UTF-8");
    return decoded.trimmed();
  } catch (const std::exception& e) {
    warn(QStringLiteral("加密 payload 解密失败: ") + QString::fromUtf8(e.what()));
    return std::nullopt;
  }
}

std::optional<FeatureFlagConfig> AntiLostHandler::decodePayload(const Json& map) const {
  const std::string host = payloadText(map, "h");
  const std::string key = payloadText(map, "k");
  const FeatureFlagConfig endpoint(key, host);
  if (endpoint.resolvedHostURL().empty()) return std::nullopt;
  // The resolved address is checked, not the raw member, since that is the one the endpoint will
  // use.
  if (!acceptableHost(endpoint.resolvedHostURL(), context_.settings)) {
    warn(QStringLiteral("发现的地址不是 HTTPS，已忽略: ") + sensitive(fromStd(endpoint.resolvedHostURL())));
    return std::nullopt;
  }
  return endpoint.withDefaultKey(context_.clientKey);
}

// Both timeouts are Millis, so swapping them would still compile: createHttpClient takes the
// connect timeout first and the receive timeout after the service.
std::shared_ptr<HttpClient> AntiLostHandler::httpClient(Millis connectTimeout, Millis receiveTimeout) const {
  return createHttpClient(connectTimeout, context_.service, receiveTimeout);
}

std::optional<FeatureFlagConfig> AntiLostHandler::openPayload(const QString& sealed) const {
  const std::optional<QString> plain = decrypt(sealed);
  if (!plain) return std::nullopt;
  return decodePayload(parseJsonObject(*plain));
}

// For callers with another source to try: unreadable JSON or a member of the wrong type becomes
// none here, where openPayload throws.
std::optional<FeatureFlagConfig> AntiLostHandler::openPayloadOrNone(const QString& sealed) const {
  try {
    return openPayload(sealed);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The endpoint is taken by value so that it lives in the coroutine's frame while the check is
// awaited.
QCoro::Task<bool> AntiLostHandler::healthy(FeatureFlagConfig endpoint) const {
  const DiscoverySettings& s = context_.settings;
  co_return co_await checkEndpointHealth(std::move(endpoint), context_.service, s.healthConnectTimeout,
                                         s.healthReceiveTimeout);
}

// ---- url

QCoro::Task<std::optional<FeatureFlagConfig>> UrlAntiLostHandler::fetch(QString url) const {
  HttpRequestOptions request;
  request.uri = QUrl(url);
  request.responseType = ResponseType::plain;
  const std::shared_ptr<HttpClient> client = httpClient();
  const HttpResponse response = co_await client->request(std::move(request));
  if (response.statusCode != 200) co_return std::nullopt;
  const std::optional<QString> plain = decrypt(responseText(response).trimmed());
  if (!plain) co_return std::nullopt;
  // Covers only the decoding: a malformed payload is logged and gives none, while a network
  // exception goes on to handle, which reports its text.
  try {
    co_return decodePayload(parseJsonObject(*plain));
  } catch (const std::exception& e) {
    warn(QStringLiteral("JSON 解析失败: ") + QString::fromUtf8(e.what()));
  }
  co_return std::nullopt;
}

QCoro::Task<AntiLostResult> UrlAntiLostHandler::handle(AntiLostInput input) {
  const QString url = fromStd(expandRandomPlaceholders(dataText(input, "url").value_or("")));
  if (url.isEmpty()) co_return AntiLostResult::failure(QStringLiteral("无有效 URL"));
  try {
    const std::optional<FeatureFlagConfig> endpoint = co_await fetch(url);
    // The health check is awaited only when there is an endpoint; a missing one and an unhealthy
    // one end in the same failure.
    if (endpoint && co_await healthy(*endpoint)) {
      info(QStringLiteral("URL 获取配置成功"));
      co_return AntiLostResult::success(*endpoint);
    }
    co_return AntiLostResult::failure(QStringLiteral("URL 配置健康检查失败"));
  } catch (const std::exception& e) {
    const QString text = discoveryErrorText(e);
    error(QStringLiteral("URL 获取失败 (") + sensitive(url) + QStringLiteral("): ") + text);
    co_return AntiLostResult::failure(QStringLiteral("URL 获取失败: ") + text);
  }
}

// ---- dns_txt

std::vector<std::string> DnsTxtAntiLostHandler::dohServers(const AntiLostInput& input) const {
  const records::OpenJson* given = input.data.find("doh_servers");
  if (!given || !given->json().is_array()) return context_.settings.publicDohServers;
  std::vector<std::string> servers;
  for (const Json& server : given->json()) {
    // One entry that is not a text discards the whole given list in favour of the configured
    // servers. An empty array is kept as given, and resolve then asks nobody and finds nothing.
    if (!server.is_string()) return context_.settings.publicDohServers;
    servers.push_back(server.get<std::string>());
  }
  return servers;
}

// 16 is the DNS type number of TXT. An answer may also carry other records, such as the CNAME (5)
// that led to the text, and these are passed over. The check on data lets queryTxt read it as a
// string without a throw.
bool DnsTxtAntiLostHandler::isTxtAnswer(const Json& entry) {
  if (!entry.is_object()) return false;
  const auto type = entry.find("type");
  const auto data = entry.find("data");
  return type != entry.end() && type->is_number() && *type == 16 && data != entry.end() && data->is_string();
}

QString DnsTxtAntiLostHandler::extractTxtValue(const QString& data) {
  // A TXT record holds strings of at most 255 bytes each; resolvers show every
  // one in quotes, and a long value is their concatenation.
  static const QRegularExpression segment(QStringLiteral("\"([^\"]*)\""));
  QString joined;
  // Tells an empty quoted string from a text without quotes. "abc" "def" gives abcdef and "" gives
  // an empty text; a bare abc, or one with a single stray quote, takes the fallback below.
  bool quoted = false;
  for (auto it = segment.globalMatch(data); it.hasNext();) {
    joined += it.next().captured(1);
    quoted = true;
  }
  if (quoted) return joined;
  return QString(data).remove(QLatin1Char('"')).trimmed();
}

QCoro::Task<std::vector<QString>> DnsTxtAntiLostHandler::queryTxt(std::string server, QString domain) const {
  QUrl url(fromStd(server));
  // Starts from the server address's own query, so parameters already in it are kept beside name
  // and type.
  QUrlQuery query(url);
  query.addQueryItem(QStringLiteral("name"), domain);
  query.addQueryItem(QStringLiteral("type"), QStringLiteral("TXT"));
  url.setQuery(query);
  HttpRequestOptions request;
  request.uri = url;
  request.responseType = ResponseType::plain;  // resolvers label their JSON in different ways
  const DiscoverySettings& s = context_.settings;
  const std::shared_ptr<HttpClient> client = httpClient(s.dohConnectTimeout, s.dohReceiveTimeout);
  const HttpResponse response = co_await client->request(std::move(request));
  std::vector<QString> values;
  if (response.statusCode != 200) co_return values;
  const QByteArray body = responseText(response).toUtf8();
  // With exceptions turned off, a body that is not JSON gives a discarded value, and the server
  // counts as having no answer.
  const Json answer = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) co_return values;
  const auto list = answer.find("Answer");
  if (list == answer.end() || !list->is_array()) co_return values;
  for (const Json& entry : *list)
    if (isTxtAnswer(entry)) values.push_back(extractTxtValue(fromStd(entry["data"].get<std::string>())));
  co_return values;
}

QCoro::Task<std::optional<FeatureFlagConfig>> DnsTxtAntiLostHandler::resolve(QString domain,
                                                                             std::vector<std::string> servers) const {
  for (const std::string& server : servers) {
    // Inside the loop, so that a server that fails is logged and the next one is still asked.
    try {
      const std::vector<QString> values = co_await queryTxt(server, domain);
      if (values.empty()) continue;
      // The first value decides for this server: when it does not open to an acceptable endpoint,
      // the next server is asked.
      if (std::optional<FeatureFlagConfig> endpoint = openPayloadOrNone(values.front())) co_return endpoint;
    } catch (const std::exception& e) {
      error(QStringLiteral("DoH 查询失败 (") + sensitive(fromStd(server)) + QStringLiteral("): ") + discoveryErrorText(e));
    }
  }
  co_return std::nullopt;
}

QCoro::Task<AntiLostResult> DnsTxtAntiLostHandler::handle(AntiLostInput input) {
  const QString domain = fromStd(expandRandomPlaceholders(dataText(input, "domain").value_or("")));
  if (domain.isEmpty()) co_return AntiLostResult::failure(QStringLiteral("无有效域名"));
  const std::vector<std::string> servers = dohServers(input);
  try {
    const std::optional<FeatureFlagConfig> endpoint = co_await resolve(domain, servers);
    if (endpoint && co_await healthy(*endpoint)) {
      info(QStringLiteral("DNS TXT 获取配置成功"));
      co_return AntiLostResult::success(*endpoint);
    }
    co_return AntiLostResult::failure(QStringLiteral("DNS TXT 配置健康检查失败"));
  } catch (const std::exception& e) {
    const QString text = discoveryErrorText(e);
    error(QStringLiteral("DNS TXT 查询失败 (") + sensitive(domain) + QStringLiteral("): ") + text);
    co_return AntiLostResult::failure(QStringLiteral("DNS TXT 查询失败: ") + text);
  }
}

// ---- html_parse

QCoro::Task<std::optional<QString>> HtmlParseAntiLostHandler::extractPayload(QString body, QString pattern) const {
  const DiscoverySettings& s = context_.settings;
  // The search runs on a pool thread, so a slow pattern does not hold up the thread of the caller.
  // The texts are moved and the limits copied into the lambda, which leaves the worker with no
  // reference to the handler.
  QFuture<PatternSearchResult> search =
      QtConcurrent::run([body = std::move(body), pattern = std::move(pattern), limit = s.patternMatchLimit,
                         deadline = s.patternSearchDeadline] { return searchFirstMatch(body, pattern, limit, deadline); });
  const PatternSearchResult result = co_await search;
  // An error or a passed deadline is only logged; the outcome rests on firstGroup, and an empty
  // group counts as no match.
  if (result.error) info(QStringLiteral("正则匹配失败: ") + *result.error);
  if (result.gaveUp)
    info(QStringLiteral("正则匹配失败: 超过 ") + QString::number(s.patternSearchDeadline.count()) +
         QStringLiteral(" ms 仍未结束"));
  if (result.firstGroup && !result.firstGroup->isEmpty()) co_return result.firstGroup;
  co_return std::nullopt;
}

QCoro::Task<AntiLostResult> HtmlParseAntiLostHandler::handle(AntiLostInput input) {
  const QString url = fromStd(dataText(input, "url").value_or(""));
  if (url.isEmpty()) co_return AntiLostResult::failure(QStringLiteral("无有效 URL"));
  const QString pattern = fromStd(dataText(input, "pattern").value_or(""));
  if (pattern.isEmpty()) co_return AntiLostResult::failure(QStringLiteral("无正则表达式"));
  try {
    HttpRequestOptions request;
    request.uri = QUrl(url);
    request.responseType = ResponseType::bytes;  // the size is checked before the text is made
    const std::shared_ptr<HttpClient> client = httpClient();
    const HttpResponse response = co_await client->request(std::move(request));
    if (response.statusCode != 200) co_return AntiLostResult::failure(QStringLiteral("HTTP 请求失败"));
    const auto* bytes = std::get_if<QByteArray>(&response.data);
    const QByteArray body = bytes ? *bytes : QByteArray();  // none: an empty body
    // A page of exactly maxPageBytes is still accepted. The throw lands in the catch below, so the
    // sizes reach the log and the failure text.
    if (body.size() > context_.settings.maxPageBytes)
      throw std::runtime_error("the page has " + std::to_string(body.size()) + " bytes, more than the " +
                               std::to_string(context_.settings.maxPageBytes) + " a page may have");
    const std::optional<QString> payload = co_await extractPayload(QString::fromUtf8(body), pattern);
    if (!payload) co_return AntiLostResult::failure(QStringLiteral("正则匹配失败"));
    const std::optional<FeatureFlagConfig> endpoint = decodePayloadText(*payload);
    if (!endpoint) co_return AntiLostResult::failure(QStringLiteral("HTML 结果解析失败"));
    if (co_await healthy(*endpoint)) {
      info(QStringLiteral("HTML 解析获取配置成功"));
      co_return AntiLostResult::success(*endpoint);
    }
    co_return AntiLostResult::failure(QStringLiteral("HTML 配置健康检查失败"));
  } catch (const std::exception& e) {
    const QString text = discoveryErrorText(e);
    error(QStringLiteral("HTML 获取失败 (") + sensitive(url) + QStringLiteral("): ") + text);
    co_return AntiLostResult::failure(QStringLiteral("HTML 获取失败: ") + text);
  }
}

}  // namespace qirvo::services
