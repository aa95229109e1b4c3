#pragma once

#include <QList>
#include <functional>
#include <optional>

#include "app/l10n/l10n_locale.h"

namespace qirvo::l10n {

// The UI's standard resolution of preferred locales against the supported
// ones. For each preferred locale in turn: an exact match, then language with
// script, then language with country; a language-only match is remembered
// and taken when the next preferred locale matches no better (at once when it
// comes from the first preferred locale and the second has another
// language). The first supported locale is the last resort.
Locale resolveLocale(const QList<Locale>& preferred, const QList<Locale>& supported);

// The platform's current locale when the catalogue supports its language,
// else English: what the crash-recovery start loads directly.
Locale resolveSystemLocale(const Locale& system = systemLocale());

// The crash-recovery start: loads resolveSystemLocale and gives that locale,
// which the crash page then hands to its own localization.
Locale systemLocaleMessages(const Locale& system = systemLocale());

// The headless service entry: loads the stored language directly, or the
// platform's locale when none is stored, without the UI's resolution (so a
// Chinese locale other than zh_CN shows English there).
Locale loadHeadlessLocale(const std::optional<QString>& storedLocale, const Locale& system = systemLocale());

// The main window's localization: resolves the application locale (or, when
// none is set, the platform's preferred locales) and loads the catalogue
// whenever the resolved locale changes.
class LocalizationScope {
 public:
  using PreferredLocales = std::function<QList<Locale>()>;
  explicit LocalizationScope(PreferredLocales systemLocales = systemPreferredLocales)
      : systemLocales_(std::move(systemLocales)) {}

  // Called at start and after every change of the language setting.
  Locale apply(const std::optional<Locale>& appLocale);
  const std::optional<Locale>& resolved() const { return resolved_; }

 private:
  PreferredLocales systemLocales_;
  std::optional<Locale> resolved_;
};

}  // namespace qirvo::l10n
