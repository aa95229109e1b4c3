#include "app/shell/sensitive/sensitive_value.h"

#include <QRegularExpression>
#include <atomic>
#include <utility>
#include <vector>

#include "app/shell/logging/log_safe_text.h"
#include "app/shell/sensitive/unsafe_box.h"

namespace qirvo::shell {

namespace {

std::atomic<bool> gSensitiveEncrypt{false};

const QString kNoKey = QStringLiteral("<<SENSITIVE:(no key)>>");
const QString kEncryptFailed = QStringLiteral("<<SENSITIVE:(encrypt failed)>>");

bool isPrivateOrLoopbackIpv4(const QString& match) {
  const QStringList parts = match.section(QLatin1Char(':'), 0, 0).split(QLatin1Char('.'));
  if (parts.size() != 4) return false;
  bool ok1 = false, ok2 = false;
  const int a = parts[0].toInt(&ok1);
  const int b = parts[1].toInt(&ok2);
  if (!ok1 || !ok2) return false;
  return a == 10 || a == 127 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

QString replacePass(const QString& text, const QRegularExpression& pattern, bool skipPrivateIpv4) {
  thread_local const QRegularExpression marker(QStringLiteral("<<SENSITIVE:([^>\\r\\n]+)>>"));
  std::vector<std::pair<qsizetype, qsizetype>> markers;
  for (auto it = marker.globalMatch(text); it.hasNext();) {
    const auto m = it.next();
    markers.emplace_back(m.capturedStart(), m.capturedEnd());
  }
  QString out;
  qsizetype copied = 0;
  bool replaced = false;
  for (auto it = pattern.globalMatch(text); it.hasNext();) {
    const auto m = it.next();
    const qsizetype start = m.capturedStart(), end = m.capturedEnd();
    bool insideMarker = false;
    for (const auto& [ms, me] : markers) {
      if (start >= ms && end <= me) {
        insideMarker = true;
        break;
      }
    }
    if (insideMarker) continue;
    const QString found = m.captured();
    if (skipPrivateIpv4 && isPrivateOrLoopbackIpv4(found)) continue;
    out += QStringView(text).mid(copied, start - copied);
    out += SensitiveValue(found).toString();
    copied = end;
    replaced = true;
  }
  if (!replaced) return text;
  out += QStringView(text).mid(copied);
  return out;
}

}  // namespace

bool sensitiveEncryptEnabled() { return gSensitiveEncrypt.load(std::memory_order_relaxed); }
void setSensitiveEncryptEnabled(bool enabled) { gSensitiveEncrypt.store(enabled, std::memory_order_relaxed); }

QString maskSensitiveValue(const QString& value, const UnsafeBox* box) {
  // A login token stays out of the log even when it would be sealed.
  const QString text = redactLinkToken(value);
  if (!sensitiveEncryptEnabled()) return text;
  if (!box) return kNoKey;
  try {
    return QStringLiteral("<<SENSITIVE:") + box->sealText(text) + QStringLiteral(">>");
  } catch (...) {
    return kEncryptFailed;
  }
}

QString maskSensitiveValue(std::nullptr_t, const UnsafeBox* box) {
  return maskSensitiveValue(QStringLiteral("null"), box);
}

SensitiveValue::SensitiveValue(const QString& value) : text_(maskSensitiveValue(value, UnsafeBox::current().get())) {}

SensitiveValue::SensitiveValue(std::nullptr_t) : text_(maskSensitiveValue(nullptr, UnsafeBox::current().get())) {}

SensitiveValue::SensitiveValue(const QVariant& value)
    : SensitiveValue(value.isNull() ? QStringLiteral("null") : value.toString()) {}

QString sensitiveVuvaDarMessage(const QString& value) {
  thread_local const QRegularExpression url(QStringLiteral("\\b(?:https?|wss?)://[^\\s>\")\\]]+"),
                                            QRegularExpression::CaseInsensitiveOption);
  thread_local const QRegularExpression host(
      QStringLiteral("(?<![@A-Za-z0-9_-])(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\\.)+[A-Za-z]{2,63}"
                     "(?::\\d{1,5})?(?![A-Za-z0-9_-])"),
      QRegularExpression::CaseInsensitiveOption);
  thread_local const QRegularExpression ipv4(
      QStringLiteral("(?<![\\d.])(?:\\d{1,3}\\.){3}\\d{1,3}(?::\\d{1,5})?(?![\\d.])"));
  // Links outside the three patterns (qirvo:// login links) lose their token too.
  QString text = replacePass(redactLinkToken(value), url, false);
  text = replacePass(text, host, false);
  return replacePass(text, ipv4, true);
}

}  // namespace qirvo::shell
