#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

#include "app/l10n/message.h"

namespace qirvo::l10n {

// The names of the catalogue's locales: en, ja, ru, zh_CN.
const QStringList& catalogueLocaleNames();

// The table of one catalogue locale.
class LocaleMessages {
 public:
  // Builds the table from the catalogue JSON (one object, key to message).
  // Gives nothing when the document is not such an object.
  static std::optional<LocaleMessages> fromJson(QString localeName, const QByteArray& json);

  const QString& localeName() const { return localeName_; }
  const Message* lookup(const QString& key) const;
  // The keys in catalogue order (ascending code points).
  const QStringList& keys() const { return keys_; }

 private:
  LocaleMessages(QString localeName, QHash<QString, Message> table, QStringList keys)
      : localeName_(std::move(localeName)), table_(std::move(table)), keys_(std::move(keys)) {}

  QString localeName_;
  QHash<QString, Message> table_;
  QStringList keys_;
};

// The built-in catalogue file of a locale (a Qt resource), empty when unknown.
QByteArray catalogueJson(const QString& localeName);

// The table object of exactly en, ja, ru or zh_CN, built on first demand from
// the built-in catalogue and kept for the life of the process; nothing for any
// other name or when the catalogue cannot be read.
const LocaleMessages* findExactMessages(const QString& name);

}  // namespace qirvo::l10n
