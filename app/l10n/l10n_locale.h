#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace qirvo::l10n {

// A language with optional script and country, as the UI's localization
// resolves it. Deprecated codes are replaced on construction, so the fields
// always hold the current form ("iw" reads "he", "DD" reads "DE").
class Locale {
 public:
  explicit Locale(QString languageCode, std::optional<QString> scriptCode = std::nullopt,
                  std::optional<QString> countryCode = std::nullopt);

  // Language and country only, the most common form.
  static Locale withCountry(QString languageCode, QString countryCode) {
    return Locale(std::move(languageCode), std::nullopt, std::move(countryCode));
  }
  // Parses a BCP 47 or POSIX-style tag ("zh-Hans-CN", "en_US", "ja").
  static Locale fromTag(QStringView tag);

  const QString& languageCode() const { return language_; }
  const std::optional<QString>& scriptCode() const { return script_; }
  const std::optional<QString>& countryCode() const { return country_; }

  // Language, then script and country where present, joined by "_".
  QString toString() const;

  friend bool operator==(const Locale&, const Locale&) = default;

 private:
  QString language_;
  std::optional<QString> script_;
  std::optional<QString> country_;
};

// English, Japanese, Russian and simplified Chinese (zh with country CN), in
// this order; the first entry is the last resort of locale resolution.
const QList<Locale>& supportedLocales();

// The stored language setting as a locale: one part is a language, two are
// language and country, three are language, script and country; anything
// else (and no value) is none.
std::optional<Locale> localeFromString(const std::optional<QString>& text);

// The platform's preferred UI languages, most preferred first.
QList<Locale> systemPreferredLocales();
// The platform's current locale (the first preferred one, English if none).
Locale systemLocale();

}  // namespace qirvo::l10n
