#pragma once

#include <QString>
#include <optional>

#include "app/l10n/l10n_locale.h"
#include "app/l10n/message.h"
#include "app/l10n/message_lookup.h"

namespace qirvo::l10n {

// The accessors of the catalogue: one per message key the program shows,
// named by the key (a C++ keyword gets a trailing "_"). Each passes the key's
// English text (with its arguments inserted), the key and the arguments to
// lookupMessage, so English shows whenever no table answers. The accessors
// are generated from en.json; the object holds no data, every instance
// answers alike.
class Messages {
 public:
  // Makes `locale` the current one and gives the new instance. Completes at
  // once; a locale without a table leaves every text at its English default.
  static Messages load(const Locale& locale);
  // The instance of the last load; none before the first one.
  static const Messages* current();

#include "l10n_generated/messages_accessors.inc"
};

// The name a locale is loaded under: its language when the country is
// present but empty, else its text form.
QString localeName(const Locale& locale);

// How the UI's localization loads the catalogue for the locale it resolved.
class MessagesDelegate {
 public:
  // Any locale whose language is one of the supported ones; script and
  // country do not count, so every Chinese locale is accepted.
  static bool isSupported(const Locale& locale);
  static Messages load(const Locale& locale) { return Messages::load(locale); }
  // Loading again is only ever needed when the resolved locale changes.
  bool shouldReload(const MessagesDelegate& /*previous*/) const { return false; }
};

// The label of the asset-update progress message: the text of
// checkResourceUpdate, followed by " completed/total" when both counts are
// known and the total is above 0.
QString checkResourceUpdateLabel(std::optional<int> completedFiles, std::optional<int> totalFiles);

}  // namespace qirvo::l10n
