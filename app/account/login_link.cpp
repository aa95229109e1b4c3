/*
 * Turns a login link into LoginTokenData in stages: the URI is checked, its query is split the way
 * forms are, and the token passes through strict Base64, strict UTF-8 and JSON before its members
 * are checked by kind. The stages report bad input by an empty optional or by throwing, and
 * parseLoginCallbackUrl turns those exceptions into an error text. The same form decoding, paired
 * with formEncodeComponent, lets replaceQueryParams rewrite the query of a URL. Nothing is kept
 * between calls.
 */
#include "app/account/login_link.h"

#include <QStringDecoder>
#include <QStringList>

#include <algorithm>
#include <stdexcept>

#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"

namespace qirvo::account {

namespace {

// The blanks have to be made before the escapes are decoded: "x+y%2B" gives "x y+", while the
// other order would turn the escaped plus into a blank too.
QString formDecode(QByteArray part) {
  part.replace('+', ' ');
  return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
}

bool isBase64Letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Callers pass fixed texts, which keeps the token out of the message. As it never returns, the
// optionals and pointers tested before a call can be dereferenced right after it.
[[noreturn]] void refuse(const char* why) { throw std::runtime_error(why); }

}  // namespace

std::map<QString, QString> readFormQuery(const QString& encodedQuery) {
  std::map<QString, QString> out;
  const QByteArray query = encodedQuery.toUtf8();
  for (const QByteArray& pair : query.split('&')) {
    if (pair.isEmpty()) continue;
    // Only the first "=" separates, so Base64 padding stays in the value: "token=YQ==" gives
    // "token" and "YQ==". A "+" inside a token must arrive as %2B or "-", since a bare one becomes
    // a blank and decodeStrictBase64 then refuses it.
    const qsizetype eq = pair.indexOf('=');
    const QString key = formDecode(eq < 0 ? pair : pair.left(eq));
    const QString value = eq < 0 ? QString() : formDecode(pair.mid(eq + 1));
    out[key] = value;
  }
  return out;
}

QString formEncodeComponent(const QString& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  QString out;
  for (const char byte : text.toUtf8()) {
    // Where char is signed, a byte such as 0xC3 is negative, and the shift below would index
    // before the start of kHex.
    const auto c = static_cast<unsigned char>(byte);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += QLatin1Char(static_cast<char>(c));
    } else if (c == ' ') {
      out += QLatin1Char('+');
    } else {
      out += QLatin1Char('%');
      // High half first: "/" is 0x2F, so kHex[2] and kHex[15] give "%2F".
      out += QLatin1Char(kHex[c >> 4]);
      out += QLatin1Char(kHex[c & 0xF]);
    }
  }
  return out;
}

QString replaceQueryParams(const QString& url, const std::vector<std::pair<QString, QString>>& params) {
  // Cut at the text's own delimiters, so that nothing but the query is re-encoded.
  const qsizetype hash = url.indexOf(QLatin1Char('#'));
  // The fragment is cut off first, with its "#", because a "?" behind the "#" belongs to the
  // fragment and must not start the query.
  const QString fragment = hash < 0 ? QString() : url.mid(hash);
  const QString beforeFragment = hash < 0 ? url : url.left(hash);
  const qsizetype mark = beforeFragment.indexOf(QLatin1Char('?'));
  const QString head = mark < 0 ? beforeFragment : beforeFragment.left(mark);
  const QString query = mark < 0 ? QString() : beforeFragment.mid(mark + 1);

  // A list searched from the front, since a map would sort the keys. For "a=1&b=2&a=3" the third
  // pair finds "a" at index 0 and overwrites its value there.
  std::vector<std::pair<QString, QString>> ordered;
  const auto set = [&ordered](const QString& key, const QString& value) {
    const auto it = std::find_if(ordered.begin(), ordered.end(), [&key](const auto& p) { return p.first == key; });
    if (it == ordered.end()) ordered.emplace_back(key, value);
    else it->second = value;
  };
  for (const QByteArray& pair : query.toUtf8().split('&')) {
    if (pair.isEmpty()) continue;
    const qsizetype eq = pair.indexOf('=');
    set(formDecode(eq < 0 ? pair : pair.left(eq)), eq < 0 ? QString() : formDecode(pair.mid(eq + 1)));
  }
  for (const auto& [key, value] : params) set(key, value);

  QStringList parts;
  for (const auto& [key, value] : ordered) parts << formEncodeComponent(key) + QLatin1Char('=') + formEncodeComponent(value);
  QString out = head;
  if (!parts.isEmpty()) out += QLatin1Char('?') + parts.join(QLatin1Char('&'));
  return out + fragment;
}

std::map<QString, QString> readLinkQuery(const QUrl& link) {
  if (!link.hasQuery()) return {};
  // The escapes must still be in place here, because readFormQuery splits at "&" and "=" before it
  // decodes.
  return readFormQuery(link.query(QUrl::FullyEncoded));
}

std::optional<QByteArray> decodeStrictBase64(const QString& text) {
  QByteArray bytes = text.toLatin1();
  // Empty text needs its own test, as a length of 0 would pass the one for multiples of four. "YQ"
  // is refused for its length, "YQ==" goes on.
  if (text.size() != bytes.size() || bytes.isEmpty() || bytes.size() % 4 != 0) return std::nullopt;
  bytes.replace('-', '+').replace('_', '/');
  // At most two "=" count as padding. In "Y===" the first one stays in the checked part and is
  // refused by isBase64Letter.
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
  // Stateless makes a sequence cut off at the end an error; otherwise the decoder would hold it
  // back for a next call.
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
  // The pointer refers into json, so it is valid only while json lives unchanged. A missing key
  // gives null, but a JSON null gives a pointer, which is why the kinds are tested separately.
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
  // Whatever the conversion throws is replaced by a fixed text.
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
