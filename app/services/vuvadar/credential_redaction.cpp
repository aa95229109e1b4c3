#include "app/services/vuvadar/credential_redaction.h"

#include <QRegularExpression>

namespace qirvo::services {

QString redactCredentials(const QString& text) {
  static const QRegularExpression query(
      QStringLiteral(R"re(([?&](?:password|token|[A-Za-z0-9_.-]*_token)=)[^&#\s"]*)re"),
      QRegularExpression::CaseInsensitiveOption);
  // A JSON text value, or any other scalar up to the next delimiter. A
  // subscription profile lists the servers with their passwords.
  static const QRegularExpression member(
      QStringLiteral(R"re(("(?:password|token|profile|[^"\\]*_token)"\s*:\s*)(?:"(?:[^"\\]|\\.)*"|[^,}\]\s]+))re"),
      QRegularExpression::CaseInsensitiveOption);
  QString out = text;
  out.replace(query, QStringLiteral("\\1<redacted>"));
  out.replace(member, QStringLiteral("\\1\"<redacted>\""));
  return out;
}

}  // namespace qirvo::services
