#include "app/l10n/message_lookup.h"

#include <QHash>
#include <map>

#include "app/l10n/locale_messages.h"
#include "app/l10n/message_lookup_testing.h"

namespace qirvo::l10n {

void resetCurrentMessages();  // messages.cpp

namespace {

struct LookupState {
  std::optional<QHash<QString, const LocaleMessages*>> registry;
  QString currentName;
  std::optional<QString> cachedName;
  const LocaleMessages* cachedTable = nullptr;
  std::map<int, MessagesListener> listeners;
  int nextListenerId = 1;
};

LookupState& state() {
  static LookupState s;
  return s;
}

bool isSeparator(QChar c) { return c == QLatin1Char('-') || c == QLatin1Char('_'); }

QStringList namesWithTable() {
  QStringList out;
  for (const QString& name : catalogueLocaleNames()) {
    if (findExactMessages(name)) out.append(name);
  }
  return out;
}

}  // namespace

QString canonicalLocaleName(const QString& name) {
  if (name.size() < 5) return name;
  qsizetype separator = 2;
  if (!isSeparator(name[2])) separator = 3;
  if (!isSeparator(name[separator])) return name;
  QString rest = name.mid(separator + 1);
  if (rest.size() <= 3) rest = rest.toUpper();
  return name.left(separator) + QLatin1Char('_') + rest;
}

std::optional<QString> languagePart(const QString& name) {
  for (qsizetype index : {2, 3}) {
    if (name.size() > index && isSeparator(name[index])) return name.left(index).toLower();
  }
  if (name.size() <= 3) return name.toLower();
  return std::nullopt;
}

std::optional<QString> matchLocaleName(const QString& name, const QStringList& names,
                                       const std::optional<QString>& failure) {
  if (names.contains(name)) return name;
  const QString canonical = canonicalLocaleName(name);
  if (names.contains(canonical)) return canonical;
  const std::optional<QString> language = languagePart(name);
  if (language && names.contains(*language)) return language;
  return failure;
}

bool initializeMessages(const QString& localeName) {
  const std::optional<QString> matched = matchLocaleName(localeName, catalogueLocaleNames());
  if (!matched) return false;
  // The tables are compiled in, so the locale's loader has nothing to wait for.
  LookupState& s = state();
  if (!s.registry) s.registry.emplace();
  if (!s.registry->contains(*matched)) {
    const QString canonical = canonicalLocaleName(*matched);
    if (const std::optional<QString> found = matchLocaleName(canonical, namesWithTable())) {
      const LocaleMessages* table = findExactMessages(*found);
      s.registry->insert(*matched, table);
      s.registry->insert(canonical, table);
    }
    if (s.cachedName == *matched) {
      s.cachedName.reset();
      s.cachedTable = nullptr;
    }
  }
  return true;
}

QString currentLocaleName() { return state().currentName; }

void setCurrentLocaleName(const QString& name) { state().currentName = name; }

QString lookupMessage(const QString& englishText, const QString& key, const MessageArgs& args) {
  LookupState& s = state();
  if (!s.registry) return englishText;
  if (s.cachedName != s.currentName) {
    const std::optional<QString> name = matchLocaleName(s.currentName, s.registry->keys(), s.currentName);
    s.cachedName = s.currentName;
    s.cachedTable = s.registry->value(*name, nullptr);
  }
  if (!s.cachedTable) return englishText;
  const Message* message = s.cachedTable->lookup(key.isEmpty() ? englishText : key);
  return message ? message->apply(args) : englishText;
}

int addMessagesListener(MessagesListener listener) {
  LookupState& s = state();
  const int id = s.nextListenerId++;
  s.listeners.emplace(id, std::move(listener));
  return id;
}

void removeMessagesListener(int id) { state().listeners.erase(id); }

void notifyMessagesListeners() {
  // A listener may remove itself (or another) while being told.
  std::map<int, MessagesListener> listeners = state().listeners;
  for (auto& [id, listener] : listeners) {
    if (state().listeners.contains(id)) listener();
  }
}

QStringList registeredLocaleNamesForTesting() {
  QStringList names = state().registry ? state().registry->keys() : QStringList();
  names.sort();
  return names;
}

void resetMessageLookupForTesting() {
  LookupState& s = state();
  s.registry.reset();
  s.currentName.clear();
  s.cachedName.reset();
  s.cachedTable = nullptr;
  resetCurrentMessages();
}

}  // namespace qirvo::l10n
