#include "app/l10n/language_setting.h"

#include "app/l10n/messages.h"

namespace qirvo::l10n {

QString localeFlag(const std::optional<Locale>& locale) {
  if (!locale) return QStringLiteral("🌐");
  static const QHash<QString, QString> flags = {{QStringLiteral("en"), QStringLiteral("🇺🇸")},
                                                {QStringLiteral("ja"), QStringLiteral("🇯🇵")},
                                                {QStringLiteral("ru"), QStringLiteral("🇷🇺")},
                                                {QStringLiteral("zh_CN"), QStringLiteral("🇨🇳")}};
  QString name = locale->languageCode();
  if (locale->countryCode()) name += QLatin1Char('_') + *locale->countryCode();
  return flags.value(name);
}

QString localeDisplayName(const std::optional<Locale>& locale) {
  if (!locale) return Messages().defaultText();
  return lookupMessage(locale->toString());
}

LanguageSetting::LanguageSetting(std::optional<QString> storedLocale, LocaleSetter setLocale, CloseAction close,
                                 QObject* parent)
    : QAbstractListModel(parent),
      stored_(std::move(storedLocale)),
      setLocale_(std::move(setLocale)),
      close_(std::move(close)),
      listener_(addMessagesListener([this] { refresh(); })) {}

LanguageSetting::~LanguageSetting() { removeMessagesListener(listener_); }

QList<std::optional<Locale>> LanguageSetting::rowLocales() {
  QList<std::optional<Locale>> rows{std::nullopt};
  for (const Locale& locale : supportedLocales()) rows.append(locale);
  return rows;
}

void LanguageSetting::setStoredLocale(const std::optional<QString>& storedLocale) {
  if (stored_ == storedLocale) return;
  stored_ = storedLocale;
  refresh();
}

std::optional<int> LanguageSetting::selectedRow() const {
  const std::optional<Locale> current = localeFromString(stored_);
  const QList<std::optional<Locale>> rows = rowLocales();
  for (int i = 0; i < rows.size(); ++i) {
    if (rows[i] == current) return i;
  }
  return std::nullopt;
}

void LanguageSetting::select(int row) {
  const QList<std::optional<Locale>> rows = rowLocales();
  if (row < 0 || row >= rows.size()) return;
  const std::optional<QString> value =
      rows[row] ? std::optional<QString>(rows[row]->toString()) : std::nullopt;
  // The store ignores an unchanged record as well; not calling it keeps the
  // already checked row from writing anything.
  if (value != stored_ && setLocale_) setLocale_(value);
  if (close_) close_();
}

QString LanguageSetting::title() const { return Messages().language(); }

int LanguageSetting::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(rowLocales().size());
}

QVariant LanguageSetting::data(const QModelIndex& index, int role) const {
  const QList<std::optional<Locale>> rows = rowLocales();
  if (!index.isValid() || index.row() >= rows.size()) return {};
  const std::optional<Locale>& locale = rows[index.row()];
  switch (role) {
    case FlagRole:
      return localeFlag(locale);
    case Qt::DisplayRole:
    case NameRole:
      return localeDisplayName(locale);
    case SelectedRole:
      return selectedRow() == index.row();
    case LocaleRole:
      return locale ? QVariant(locale->toString()) : QVariant();
    default:
      return {};
  }
}

QHash<int, QByteArray> LanguageSetting::roleNames() const {
  return {{FlagRole, "flag"}, {NameRole, "name"}, {SelectedRole, "selected"}, {LocaleRole, "locale"}};
}

void LanguageSetting::refresh() {
  if (rowCount() > 0) emit dataChanged(index(0), index(rowCount() - 1), {Qt::DisplayRole, NameRole, SelectedRole});
  emit titleChanged();
}

}  // namespace qirvo::l10n
