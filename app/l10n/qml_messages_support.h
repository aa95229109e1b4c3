#pragma once

#include <QHash>
#include <QJSValue>
#include <QString>
#include <functional>

class QObject;

namespace qirvo::l10n {

// What the generated QML Messages object shares: the subscription to language
// changes and the JavaScript functions behind its parameterised properties.
// A function read through a notifying property makes QML re-evaluate the
// binding that calls it when the language changes, which a plain invokable
// method would not.
class QmlMessagesSupport {
 public:
  explicit QmlMessagesSupport(std::function<void()> onLanguageChanged);
  ~QmlMessagesSupport();
  QmlMessagesSupport(const QmlMessagesSupport&) = delete;
  QmlMessagesSupport& operator=(const QmlMessagesSupport&) = delete;

  QString localeName() const;
  QString text(const QString& text) const;

  // function (text) -> owner.text(text)
  QJSValue lookupFunction(QObject* owner);
  // function (...args) -> owner.format(key, args)
  QJSValue formatFunction(QObject* owner, const QString& key);

 private:
  QJSValue makeFunction(QObject* owner, const QString& cacheKey, const QString& factory, const QJSValue& key);

  int listener_;
  QHash<QString, QJSValue> functions_;
};

}  // namespace qirvo::l10n
