#include "app/services/vuvadar/credential_redaction.h"

#include <QRegularExpression>

#include <string_view>

namespace qirvo::services {
namespace {

// Whether the patterns below could match at all: every key they look for holds
// "password", "token", "profile" or "web_url". Most texts (URLs, envelopes) hold none, and
// one scan is much cheaper than two regular-expression passes. Beyond ASCII the
// patterns' own case folding decides.
bool mayHoldCredential(const QString& text) {
  static constexpr std::string_view kWords[] = {"token", "password", "profile", "web_url"};
  const auto lower = [](char16_t c) { return c >= 'A' && c <= 'Z' ? static_cast<char16_t>(c + ('a' - 'A')) : c; };
  const char16_t* s = reinterpret_cast<const char16_t*>(text.constData());
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = lower(s[i]);
    if (c > 0x7f) return true;
    if (c != 't' && c != 'p' && c != 'w') continue;
    for (const std::string_view word : kWords) {
      if (word.front() != c || n - i < static_cast<qsizetype>(word.size())) continue;
      qsizetype k = 1;
      while (k < static_cast<qsizetype>(word.size()) && lower(s[i + k]) == static_cast<char16_t>(word[k])) ++k;
      if (k == static_cast<qsizetype>(word.size())) return true;
    }
  }
  return false;
}

}  // namespace

QString redactCredentials(const QString& text) {
  if (!mayHoldCredential(text)) return text;
  static const QRegularExpression query(
      QStringLiteral(R"re(([?&](?:password|token|[A-Za-z0-9_.-]*_token)=)[^&#\s"]*)re"),
      QRegularExpression::CaseInsensitiveOption);
  // A JSON text value, or any other scalar up to the next delimiter. A
  // subscription profile lists the servers with their passwords; the user
  // centre's web_url carries a one-time sign-in token.
  static const QRegularExpression member(
      QStringLiteral(R"re(("(?:password|token|profile|web_url|[^"\\]*_token)"\s*:\s*)(?:"(?:[^"\\]|\\.)*"|[^,}\]\s]+))re"),
      QRegularExpression::CaseInsensitiveOption);
  QString out = text;
  out.replace(query, QStringLiteral("\\1<redacted>"));
  out.replace(member, QStringLiteral("\\1\"<redacted>\""));
  return out;
}

}  // namespace qirvo::services
