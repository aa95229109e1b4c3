#include "app/account/login_link.h"

#include <QStringDecoder>

#include <stdexcept>

#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"

namespace qirvo::account {

namespace {

QString formDecode(QByteArray part) {
  part.replace('+', ' ');
  return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
}

bool isBase64Letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

[[noreturn]] void refuse(const char* why) { throw std::runtime_error(why); }

}  // namespace

std::map<QString, QString> readFormQuery(const QString& encodedQuery) {
  std::map<QString, QString> out;
  const QByteArray query = encodedQuery.toUtf8();
  for (const QByteArray& pair : query.split('&')) {
    if (pair.isEmpty()) continue;
    const qsizetype eq = pair.indexOf('=');
    const QString key = formDecode(eq < 0 ? pair : pair.left(eq));
    const QString value = eq < 0 ? QString() : formDecode(pair.mid(eq + 1));
    out[key] = value;
  }
  return out;
}

std::map<QString, QString> readLinkQuery(const QUrl& link) {
  if (!link.hasQuery()) return {};
  return readFormQuery(link.query(QUrl::FullyEncoded));
}

std::optional<QByteArray> decodeStrictBase64(const QString& text) {
  QByteArray bytes = text.toLatin1();
  if (text.size() != bytes.size() || bytes.isEmpty() || bytes.size() % 4 != 0) return std::nullopt;
  bytes.replace('-', '+').replace('_', '/');
  qsizetype padding = 0;
  while (padding < 2 && bytes.endsWith(QByteArray(padding + 1, '='))) ++padding;
  for (qsizetype i = 0; i < bytes.size() - padding; ++i) {
    if (!isBase64Letter(bytes[i])) return std::nullopt;
  }
  auto decoded = QByteArray::fromBase64Encoding(bytes, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return decoded.decoded;
}

std::optional<QString> decodeStrictUtf8(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

LoginTokenData readLoginToken(const QString& token) {
  const std::optional<QByteArray> bytes = decodeStrictBase64(token);
  if (!bytes) refuse("the token is not padded Base64");
  const std::optional<QString> text = decodeStrictUtf8(*bytes);
  if (!text) refuse("the token is not UTF-8 text");
  records::Json json;
  try {
    json = records::Json::parse(text->toStdString());
  } catch (const records::Json::parse_error& e) {
    throw std::runtime_error(shell::describeJsonParseError(e).toStdString());
  }
  if (!json.is_object()) refuse("the token is not a JSON object");
  const auto member = [&json](const char* key) -> const records::Json* {
    const auto it = json.find(key);
    return it == json.end() ? nullptr : &*it;
  };
  const records::Json* appToken = member("app_token");
  if (!appToken || !appToken->is_string()) refuse("\"app_token\" is not a text");
  const records::Json* expiresAt = member("expires_at");
  if (!expiresAt || !expiresAt->is_number()) refuse("\"expires_at\" is not a number");
  const records::Json* siteCode = member("site_code");
  if (siteCode && !siteCode->is_string() && !siteCode->is_null()) refuse("\"site_code\" is neither a text nor null");
  LoginTokenData data;
  data.appToken = appToken->get<std::string>();
  try {
    data.expiresAt = state::truncatedJsonInteger(*expiresAt);
  } catch (const std::exception&) {
    refuse("\"expires_at\" is out of range");
  }
  if (siteCode && siteCode->is_string()) data.siteCode = siteCode->get<std::string>();
  return data;
}

ParsedLoginCallback parseLoginCallbackUrl(const QString& link) {
  QString failure;
  try {
    const QUrl url(link);
    if (!url.isValid()) refuse("the link is not a URI");
    if (url.scheme() != QLatin1String("qirvo") || url.path() != QLatin1String("/login")) {
      return {.tokenData = std::nullopt,
              .error = QStringLiteral("登录回调 URL 格式不匹配：scheme=") + url.scheme() + QStringLiteral(", path=") +
                       url.path()};
    }
    const std::map<QString, QString> query = readLinkQuery(url);
    const auto token = query.find(QStringLiteral("token"));
    if (token == query.end() || token->second.isEmpty())
      return {.tokenData = std::nullopt, .error = QString::fromUtf8(kMissingTokenError)};
    return {.tokenData = readLoginToken(token->second), .error = std::nullopt};
  } catch (const std::exception& e) {
    failure = QString::fromUtf8(e.what());
  }
  shell::AppLogger::logError(QStringLiteral("AUTH"), QStringLiteral("解析登录 Token 失败: ") + failure);
  return {.tokenData = std::nullopt, .error = QString::fromUtf8(kTokenParseErrorPrefix) + failure};
}

}  // namespace qirvo::account
