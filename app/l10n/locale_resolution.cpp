#include "app/l10n/locale_resolution.h"

#include <QHash>

#include "app/l10n/messages.h"

namespace qirvo::l10n {

Locale resolveLocale(const QList<Locale>& preferred, const QList<Locale>& supported) {
  if (supported.isEmpty()) return preferred.isEmpty() ? Locale("en") : preferred.front();
  QHash<QString, Locale> exact, withScript, withCountry, byLanguage;
  for (const Locale& locale : supported) {
    const QString& language = locale.languageCode();
    exact.insert(locale.toString(), locale);
    if (locale.scriptCode()) withScript.insert(language + '_' + *locale.scriptCode(), locale);
    if (locale.countryCode()) withCountry.insert(language + '_' + *locale.countryCode(), locale);
    if (!byLanguage.contains(language)) byLanguage.insert(language, locale);
  }
  std::optional<Locale> languageMatch;
  for (qsizetype i = 0; i < preferred.size(); ++i) {
    const Locale& user = preferred[i];
    const QString& language = user.languageCode();
    if (auto it = exact.constFind(user.toString()); it != exact.constEnd()) return *it;
    if (user.scriptCode()) {
      if (auto it = withScript.constFind(language + '_' + *user.scriptCode()); it != withScript.constEnd()) return *it;
    }
    if (user.countryCode()) {
      if (auto it = withCountry.constFind(language + '_' + *user.countryCode()); it != withCountry.constEnd())
        return *it;
    }
    if (languageMatch) return *languageMatch;
    if (auto it = byLanguage.constFind(language); it != byLanguage.constEnd()) {
      languageMatch = *it;
      // The second preferred locale may still match better in the same language.
      const bool nextSameLanguage = i + 1 < preferred.size() && preferred[i + 1].languageCode() == language;
      if (i == 0 && !nextSameLanguage) return *it;
    }
  }
  return languageMatch.value_or(supported.front());
}

Locale resolveSystemLocale(const Locale& system) {
  return MessagesDelegate::isSupported(system) ? system : Locale("en");
}

Locale systemLocaleMessages(const Locale& system) {
  const Locale locale = resolveSystemLocale(system);
  Messages::load(locale);
  return locale;
}

Locale loadHeadlessLocale(const std::optional<QString>& storedLocale, const Locale& system) {
  const Locale locale = localeFromString(storedLocale).value_or(system);
  Messages::load(locale);
  return locale;
}

Locale LocalizationScope::apply(const std::optional<Locale>& appLocale) {
  const QList<Locale> preferred = appLocale ? QList<Locale>{*appLocale} : systemLocales_();
  const Locale resolved = resolveLocale(preferred, supportedLocales());
  if (resolved_ != resolved) {
    resolved_ = resolved;
    MessagesDelegate::load(resolved);
  }
  return resolved;
}

}  // namespace qirvo::l10n
