#pragma once
// Texts that are safe to put in a log line: links without their login token, and
// JSON parse errors without any excerpt of the input they failed on.
#include <QJsonParseError>
#include <QString>
#include <exception>
#include <nlohmann/json.hpp>

namespace qirvo::shell {

// Replaces the value of every "token" query parameter in the links inside `text`
// with "***" (the key stays, so the log still says a token was there). Use it
// wherever a link is logged: a login token must never reach a log, sealed or not.
QString redactLinkToken(const QString& text);

// "JSON parse error (syntax error) at byte 17": the error's kind and position only.
// The library's own message quotes the input near the error, which may be a
// token, a key or a user's profile.
QString describeJsonParseError(const nlohmann::json::parse_error& error);
QString describeJsonParseError(const QJsonParseError& error);

// The text of an error for a log line; JSON parse errors are described as above.
QString describeErrorForLog(const std::exception& error);
QString describeErrorForLog(const std::exception_ptr& error);

}  // namespace qirvo::shell
