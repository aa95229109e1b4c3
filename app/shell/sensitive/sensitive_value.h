#pragma once
// The log form of values that identify the user's network or the service's
// endpoints: sealed for the peer while the sensitive-encryption switch is on,
// plain otherwise. Login-link tokens are left out in either case.
#include <QString>
#include <QVariant>
#include <cstddef>

namespace qirvo::shell {

class UnsafeBox;

// Process-wide; off until a box is configured or the remote configuration says so.
bool sensitiveEncryptEnabled();
void setSensitiveEncryptEnabled(bool enabled);

// The masked text of a value ("null" for none) against the given box (may be null).
QString maskSensitiveValue(const QString& value, const UnsafeBox* box);
QString maskSensitiveValue(std::nullptr_t, const UnsafeBox* box);

// One value inside a log text; the masked form is fixed when the wrapper is made.
class SensitiveValue {
 public:
  explicit SensitiveValue(const QString& value);
  explicit SensitiveValue(const char* value) : SensitiveValue(QString::fromUtf8(value)) {}
  explicit SensitiveValue(std::nullptr_t);
  explicit SensitiveValue(const QVariant& value);  // a null variant reads "null"

  const QString& toString() const { return text_; }
  operator const QString&() const { return text_; }

 private:
  QString text_;
};

// A free text (HTTP-library messages and errors) with its URLs, host names and
// public IPv4 addresses masked; existing sealed markers are left alone.
QString sensitiveVuvaDarMessage(const QString& value);

}  // namespace qirvo::shell
