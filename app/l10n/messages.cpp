#include "app/l10n/messages.h"

namespace qirvo::l10n {
namespace {

std::optional<Messages>& currentMessages() {
  static std::optional<Messages> current;
  return current;
}

}  // namespace

void resetCurrentMessages() { currentMessages().reset(); }

Messages Messages::load(const Locale& locale) {
  const QString canonical = canonicalLocaleName(localeName(locale));
  initializeMessages(canonical);
  // The name changes whatever the outcome: an unsupported locale shows English,
  // not the texts of the locale loaded before it.
  setCurrentLocaleName(canonical);
  currentMessages().emplace();
  notifyMessagesListeners();
  return *currentMessages();
}

const Messages* Messages::current() {
  const std::optional<Messages>& current = currentMessages();
  return current ? &*current : nullptr;
}

QString localeName(const Locale& locale) {
  if (locale.countryCode() && locale.countryCode()->isEmpty()) return locale.languageCode();
  return locale.toString();
}

bool MessagesDelegate::isSupported(const Locale& locale) {
  for (const Locale& supported : supportedLocales()) {
    if (supported.languageCode() == locale.languageCode()) return true;
  }
  return false;
}

QString checkResourceUpdateLabel(std::optional<int> completedFiles, std::optional<int> totalFiles) {
  const QString title = Messages().checkResourceUpdate();
  if (!completedFiles || !totalFiles || *totalFiles <= 0) return title;
  return QStringLiteral("%1 %2/%3").arg(title).arg(*completedFiles).arg(*totalFiles);
}

}  // namespace qirvo::l10n
