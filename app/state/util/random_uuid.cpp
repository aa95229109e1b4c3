#include "app/state/util/random_uuid.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QUuid>

namespace qirvo::state {

QString randomUuidV4() {
  // The system generator: identifiers such as the installation id must not be
  // guessable from earlier ones.
  quint32 words[4];
  QRandomGenerator::system()->fillRange(words);
  QByteArray bytes(reinterpret_cast<const char*>(words), sizeof(words));
  bytes[6] = static_cast<char>((static_cast<quint8>(bytes[6]) & 0x0F) | 0x40);
  bytes[8] = static_cast<char>((static_cast<quint8>(bytes[8]) & 0x3F) | 0x80);
  return QUuid::fromRfc4122(bytes).toString(QUuid::WithoutBraces);
}

}  // namespace qirvo::state
