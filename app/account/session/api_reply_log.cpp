/*
 * Shortens long reply texts for the log and writes the error line of a failed request, passing
 * both the URL and the error text through credential redaction before either reaches the sink.
 */
#include "app/account/session/api_reply_log.h"

#include "app/services/vuvadar/credential_redaction.h"
#include "app/shell/sensitive/sensitive_value.h"

namespace qirvo::account {

namespace {
constexpr qsizetype kLogLimit = 200;
}

QString truncateForLog(const std::optional<QString>& value) {
  if (!value) return QStringLiteral("null");
  if (value->size() <= kLogLimit) return *value;
  // The suffix comes on top of the limit: 450 units become 200 plus "... (450 chars total)".
  return value->left(kLogLimit) + "... (" + QString::number(value->size()) + " chars total)";
}

void logUnknownApiError(const QString& error, const QString& method, const QString& url,
                        const services::VuvaDarLogSink& log) {
  log(services::VuvaDarLogLevel::error, "API",
      method + " " + shell::SensitiveValue(services::redactCredentials(url)).toString() + " 未知异常: " +
          services::redactCredentials(error));
}

}  // namespace qirvo::account
