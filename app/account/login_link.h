#pragma once
// Reading a login link, "qirvo:///login?token=<token>": the token is the
// Base64 text of a UTF-8 JSON object {"app_token", "expires_at", "site_code"}.
// The readers below are shared by every login route that carries such a token.
//
//   ParsedLoginCallback parsed = parseLoginCallbackUrl(link);
//   if (parsed.tokenData) ... else show(*parsed.error);
//
// Error texts never quote the link or the token: they may reach a log or the
// screen.
#include <QByteArray>
#include <QString>
#include <QUrl>

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "app/account/models/account_replies.h"

namespace qirvo::account {

inline constexpr const char* kMissingTokenError = "登录回调 URL 缺少 token 参数";
inline constexpr const char* kTokenParseErrorPrefix = "解析登录 Token 失败：";

// An encoded query ("a=1&b=x+y%2B") read the way forms are: "+" is a blank,
// percent escapes are decoded, a key without "=" has the empty value, and the
// last occurrence of a key wins. Unlike QUrlQuery, "+" is never kept.
std::map<QString, QString> readFormQuery(const QString& encodedQuery);
// The query of a link read as above.
std::map<QString, QString> readLinkQuery(const QUrl& link);

// One query component written the way forms are: letters, digits and "-._~"
// stay, a blank becomes "+", every other UTF-8 byte is %XX in upper case.
QString formEncodeComponent(const QString& text);

// The URL with its query rebuilt: the keys it has, in the order they first
// appear, each with its last value, a key of `params` replacing the value of
// the key it names in place and a new one coming last; every key and value
// written by formEncodeComponent. The text before the query (scheme, host,
// path) and the fragment are kept as they are.
//
//   replaceQueryParams("https://s/p?a=1&b=2&a=3#f", {{"b", "x y"}, {"c", "/"}})
//     == "https://s/p?a=3&b=x+y&c=%2F#f"
QString replaceQueryParams(const QString& url, const std::vector<std::pair<QString, QString>>& params);

// Standard Base64 with its padding; "-" and "_" are accepted in place of "+"
// and "/". None for text without its trailing "=", a length that is not a
// multiple of four, or any other letter.
std::optional<QByteArray> decodeStrictBase64(const QString& text);
// None when the bytes are not well-formed UTF-8.
std::optional<QString> decodeStrictUtf8(const QByteArray& bytes);

// The token as LoginTokenData; throws std::runtime_error with a description
// of what is wrong (never the token's content).
LoginTokenData readLoginToken(const QString& token);

// Exactly one of the two is present.
struct ParsedLoginCallback {
  std::optional<LoginTokenData> tokenData;
  std::optional<QString> error;
  bool operator==(const ParsedLoginCallback&) const = default;
};

// A token that cannot be read also writes the "AUTH" error line.
ParsedLoginCallback parseLoginCallbackUrl(const QString& link);

}  // namespace qirvo::account
