#include "app/l10n/l10n_locale.h"

#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

namespace qirvo::l10n {
namespace {

QString currentLanguage(const QString& code) {
  // The replacements of the IANA registry that still show up in platform tags.
  static const QHash<QString, QString> replaced = {
      {"in", "id"}, {"iw", "he"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"}};
  return replaced.value(code, code);
}

QString currentCountry(const QString& code) {
  static const QHash<QString, QString> replaced = {
      {"BU", "MM"}, {"DD", "DE"}, {"FX", "FR"}, {"TP", "TL"}, {"YD", "YE"}, {"ZR", "CD"}};
  return replaced.value(code, code);
}

}  // namespace

Locale::Locale(QString languageCode, std::optional<QString> scriptCode, std::optional<QString> countryCode)
    : language_(currentLanguage(languageCode)),
      script_(std::move(scriptCode)),
      country_(countryCode ? std::optional<QString>(currentCountry(*countryCode)) : std::nullopt) {}

Locale Locale::fromTag(QStringView tag) {
  // Encoding and modifier suffixes of POSIX names ("de_DE.UTF-8@euro") are no part of the locale.
  const qsizetype cut = tag.indexOf(QLatin1Char('.'));
  if (cut >= 0) tag = tag.left(cut);
  const qsizetype at = tag.indexOf(QLatin1Char('@'));
  if (at >= 0) tag = tag.left(at);
  const QStringList parts = tag.toString().split(QRegularExpression(QStringLiteral("[-_]")));
  QString language = parts.value(0).toLower();
  std::optional<QString> script;
  std::optional<QString> country;
  for (qsizetype i = 1; i < parts.size(); ++i) {
    const QString& part = parts[i];
    if (!script && !country && part.size() == 4 && part.front().isLetter()) {
      script = part.left(1).toUpper() + part.mid(1).toLower();
    } else if (!country && (part.size() == 2 || (part.size() == 3 && part.front().isDigit()))) {
      country = part.toUpper();
    } else {
      break;  // variants and extensions play no part in matching
    }
  }
  return Locale(std::move(language), std::move(script), std::move(country));
}

QString Locale::toString() const {
  QString out = language_;
  if (script_) out += QLatin1Char('_') + *script_;
  if (country_ && !country_->isEmpty()) out += QLatin1Char('_') + *country_;
  return out;
}

const QList<Locale>& supportedLocales() {
  static const QList<Locale> locales = {Locale("en"), Locale("ja"), Locale("ru"), Locale::withCountry("zh", "CN")};
  return locales;
}

std::optional<Locale> localeFromString(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  const QStringList parts = text->split(QLatin1Char('_'));
  switch (parts.size()) {
    case 1:
      return Locale(parts[0]);
    case 2:
      return Locale::withCountry(parts[0], parts[1]);
    case 3:
      return Locale(parts[0], parts[1], parts[2]);
    default:
      return std::nullopt;
  }
}

QList<Locale> systemPreferredLocales() {
  QList<Locale> out;
  for (const QString& tag : QLocale::system().uiLanguages()) {
    if (!tag.isEmpty()) out.append(Locale::fromTag(tag));
  }
  return out;
}

Locale systemLocale() {
  const QList<Locale> preferred = systemPreferredLocales();
  return preferred.isEmpty() ? Locale("en") : preferred.front();
}

}  // namespace qirvo::l10n
