#include "app/l10n/locale_messages.h"

#include <QFile>
#include <map>
#include <memory>

#include <nlohmann/json.hpp>

namespace qirvo::l10n {

const QStringList& catalogueLocaleNames() {
  static const QStringList names = {QStringLiteral("en"), QStringLiteral("ja"), QStringLiteral("ru"),
                                    QStringLiteral("zh_CN")};
  return names;
}

std::optional<LocaleMessages> LocaleMessages::fromJson(QString localeName, const QByteArray& json) {
  const auto doc = nlohmann::ordered_json::parse(json.begin(), json.end(), nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  QHash<QString, Message> table;
  QStringList keys;
  table.reserve(qsizetype(doc.size()));
  for (const auto& [key, value] : doc.items()) {
    std::optional<Message> message = Message::fromJson(value);
    if (!message) return std::nullopt;
    const QString name = QString::fromStdString(key);
    keys.append(name);
    table.insert(name, std::move(*message));
  }
  return LocaleMessages(std::move(localeName), std::move(table), std::move(keys));
}

const Message* LocaleMessages::lookup(const QString& key) const {
  auto it = table_.constFind(key);
  return it == table_.constEnd() ? nullptr : &*it;
}

QByteArray catalogueJson(const QString& localeName) {
  if (!catalogueLocaleNames().contains(localeName)) return {};
  QFile file(QStringLiteral(":/qirvo/l10n/%1.json").arg(localeName));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

const LocaleMessages* findExactMessages(const QString& name) {
  // Objects are built once and never dropped, so pointers handed out stay valid.
  static std::map<QString, std::unique_ptr<const LocaleMessages>> built;
  if (!catalogueLocaleNames().contains(name)) return nullptr;
  auto it = built.find(name);
  if (it != built.end()) return it->second.get();
  std::optional<LocaleMessages> messages = LocaleMessages::fromJson(name, catalogueJson(name));
  if (!messages) return nullptr;  // an unreadable table counts as none; a later call tries again
  return built.emplace(name, std::make_unique<const LocaleMessages>(std::move(*messages))).first->second.get();
}

}  // namespace qirvo::l10n
