#include "app/services/models/random_placeholders.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QString>

namespace qirvo::services {

namespace {
constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kAlphabetSize = 36;
// A host label holds at most 63 characters; a larger count gives nothing, so a
// remote template cannot make the expansion allocate without bound.
constexpr qulonglong kMaxCount = 63;
}  // namespace

std::string expandRandomPlaceholders(const std::string& text) {
  const QString trimmed = QString::fromStdString(text).trimmed();
  if (trimmed.isEmpty()) return trimmed.toStdString();
  static const QRegularExpression placeholder(QStringLiteral("__RANDOM_STRING_(\\d+)__"));
  QString out;
  qsizetype last = 0;
  auto it = placeholder.globalMatch(trimmed);
  QRandomGenerator* random = QRandomGenerator::system();
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    out += trimmed.mid(last, m.capturedStart() - last);
    bool ok = false;
    const qulonglong count = m.captured(1).toULongLong(&ok);
    if (ok && count <= kMaxCount)
      for (qulonglong i = 0; i < count; ++i) out += QChar::fromLatin1(kAlphabet[random->bounded(kAlphabetSize)]);
    last = m.capturedEnd();
  }
  out += trimmed.mid(last);
  return out.toStdString();
}

}  // namespace qirvo::services
