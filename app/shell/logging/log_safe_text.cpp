#include "app/shell/logging/log_safe_text.h"

#include <QRegularExpression>

namespace qirvo::shell {

QString redactLinkToken(const QString& text) {
  // The key may be written with escapes ("%74oken" still reads as "token").
  // The value runs to the next parameter, fragment or anything that ends a link
  // in running text.
  thread_local const QRegularExpression tokenValue(
      QStringLiteral("([?&](?:t|%[57]4)(?:o|%[46]f)(?:k|%[46]b)(?:e|%[46]5)(?:n|%[46]e)=)[^&#\\s\"'<>)\\]]*"),
      QRegularExpression::CaseInsensitiveOption);
  if (!text.contains(QLatin1String("token="), Qt::CaseInsensitive) && !text.contains(QLatin1Char('%'))) return text;
  QString out = text;
  out.replace(tokenValue, QStringLiteral("\\1***"));
  return out;
}

namespace {

const char* nlohmannParseErrorKind(int id) {
  switch (id) {
    case 101: return "syntax error";
    case 102: return "invalid \\u escape";
    case 103: return "invalid code point";
    case 104:
    case 105: return "invalid JSON patch";
    case 106:
    case 107: return "invalid JSON pointer";
    case 108: return "invalid escape in JSON pointer";
    case 109: return "invalid array index";
    case 110: return "unexpected end of input";
    case 112:
    case 113:
    case 114:
    case 115: return "invalid binary format";
    default: return "parse error";
  }
}

}  // namespace

QString describeJsonParseError(const nlohmann::json::parse_error& error) {
  return QStringLiteral("JSON parse error (%1) at byte %2")
      .arg(QLatin1String(nlohmannParseErrorKind(error.id)))
      .arg(qulonglong(error.byte));
}

QString describeJsonParseError(const QJsonParseError& error) {
  // errorString() is Qt's fixed text for the error kind; it never quotes input.
  return QStringLiteral("JSON parse error (%1) at byte %2").arg(error.errorString()).arg(error.offset);
}

QString describeErrorForLog(const std::exception& error) {
  if (const auto* parse = dynamic_cast<const nlohmann::json::parse_error*>(&error))
    return describeJsonParseError(*parse);
  return QString::fromUtf8(error.what());
}

QString describeErrorForLog(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return describeErrorForLog(e);
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

}  // namespace qirvo::shell
