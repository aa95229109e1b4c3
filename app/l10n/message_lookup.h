#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "app/l10n/message.h"

namespace qirvo::l10n {

// The process-wide message lookup: a registry of locale tables by name, the
// current locale name and a one-entry cache. Everything runs on the UI thread.

// "zh-cn" -> "zh_CN": a name of five or more characters with a separator after
// a two- or three-letter language gets "_" there and, when the rest has at
// most three characters, an upper-cased rest. Other names stay as they are.
QString canonicalLocaleName(const QString& name);

// The lower-cased language before a separator at index 2 or 3; a name of at
// most three characters without one is its own language. Nothing otherwise.
std::optional<QString> languagePart(const QString& name);

// The name itself, else its canonical form, else its language part: the first
// that is one of `names`; `failure` when none is.
std::optional<QString> matchLocaleName(const QString& name, const QStringList& names,
                                       const std::optional<QString>& failure = std::nullopt);

// Registers the catalogue locale that `localeName` matches. False when it
// matches none (and then no registry is created).
bool initializeMessages(const QString& localeName);

// The current locale name: the canonical name of the last load.
QString currentLocaleName();
void setCurrentLocaleName(const QString& name);

// The current table's text for `key` with `args` inserted, or `englishText`
// when no table answers. An empty key looks up `englishText` itself.
QString lookupMessage(const QString& englishText, const QString& key = {}, const MessageArgs& args = {});

// Called after every change of the current locale, so that bound texts follow.
using MessagesListener = std::function<void()>;
int addMessagesListener(MessagesListener listener);
void removeMessagesListener(int id);
void notifyMessagesListeners();

}  // namespace qirvo::l10n
