#include "app/l10n/qml_messages_support.h"

#include <QJSEngine>
#include <QObject>

#include "app/l10n/message_lookup.h"

namespace qirvo::l10n {

QmlMessagesSupport::QmlMessagesSupport(std::function<void()> onLanguageChanged)
    : listener_(addMessagesListener(std::move(onLanguageChanged))) {}

QmlMessagesSupport::~QmlMessagesSupport() { removeMessagesListener(listener_); }

QString QmlMessagesSupport::localeName() const { return currentLocaleName(); }

QString QmlMessagesSupport::text(const QString& text) const { return lookupMessage(text); }

QJSValue QmlMessagesSupport::lookupFunction(QObject* owner) {
  return makeFunction(owner, QString(),
                      QStringLiteral("(function (o) { return function (t) { return o.text(String(t)); }; })"),
                      QJSValue());
}

QJSValue QmlMessagesSupport::formatFunction(QObject* owner, const QString& key) {
  return makeFunction(
      owner, key,
      QStringLiteral("(function (o, k) { return function () { return o.format(k, Array.prototype.slice.call(arguments)); }; })"),
      QJSValue(key));
}

QJSValue QmlMessagesSupport::makeFunction(QObject* owner, const QString& cacheKey, const QString& factory,
                                          const QJSValue& key) {
  if (auto it = functions_.constFind(cacheKey); it != functions_.constEnd()) return *it;
  QJSEngine* engine = qjsEngine(owner);
  if (!engine) return QJSValue();
  QJSValueList args{engine->newQObject(owner)};
  if (!key.isUndefined()) args.append(key);
  QJSValue function = engine->evaluate(factory).call(args);
  functions_.insert(cacheKey, function);
  return function;
}

}  // namespace qirvo::l10n
