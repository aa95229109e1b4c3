#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "app/l10n/l10n_locale.h"

namespace qirvo::l10n {

// The flag shown beside a language: found by language, plus "_" and the
// country when there is one, among the catalogue locales; the globe for
// "Default" (no locale).
QString localeFlag(const std::optional<Locale>& locale);
// The row title: "Default" in the language shown, or the language's name
// looked up by the locale's text form.
QString localeDisplayName(const std::optional<Locale>& locale);

// The language page's model: Default (follow the system) and the supported
// locales, the stored one checked. Choosing a row stores it and closes the
// page; the stored value is the page's only state.
class LanguageSetting : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(QString title READ title NOTIFY titleChanged)

 public:
  enum Role { FlagRole = Qt::UserRole + 1, NameRole, SelectedRole, LocaleRole };

  // Receives the new AppSettingProps.locale (none for Default); the wiring
  // copies the current settings with it and hands them to the config store.
  using LocaleSetter = std::function<void(const std::optional<QString>&)>;
  // Pops the page.
  using CloseAction = std::function<void()>;

  LanguageSetting(std::optional<QString> storedLocale, LocaleSetter setLocale, CloseAction close,
                  QObject* parent = nullptr);
  ~LanguageSetting() override;

  // The watch on AppSettingProps.locale: called whenever it changes.
  void setStoredLocale(const std::optional<QString>& storedLocale);
  const std::optional<QString>& storedLocale() const { return stored_; }

  // The locales of the rows in order; none is the Default row.
  static QList<std::optional<Locale>> rowLocales();
  // The row with the check mark, if any (a stored en_US marks none).
  std::optional<int> selectedRow() const;

  Q_INVOKABLE void select(int row);
  QString title() const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 signals:
  void titleChanged();

 private:
  void refresh();

  std::optional<QString> stored_;
  LocaleSetter setLocale_;
  CloseAction close_;
  int listener_;
};

}  // namespace qirvo::l10n
