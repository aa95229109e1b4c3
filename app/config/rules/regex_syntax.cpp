#include "app/config/rules/regex_syntax.h"

#include <QJSEngine>
#include <QJSValue>
#include <QJSValueList>

namespace qirvo::config {

namespace {

// Made on first use and left alive to the end of the thread's life: tearing a
// JavaScript engine down during static destruction, after the application
// object is gone, is unsafe.
const QJSValue& regExpConstructor() {
  thread_local QJSEngine* engine = new QJSEngine;
  thread_local QJSValue* constructor = new QJSValue(engine->globalObject().property(QStringLiteral("RegExp")));
  return *constructor;
}

}  // namespace

bool compilesAsEcmaScriptRegex(const QString& pattern) {
  // A syntax error is thrown by the constructor and comes back as the result.
  const QJSValue made = regExpConstructor().callAsConstructor(QJSValueList{QJSValue(pattern)});
  return made.isRegExp();
}

}  // namespace qirvo::config
