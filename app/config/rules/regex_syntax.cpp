#include "app/config/rules/regex_syntax.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QJSValue>
#include <QJSValueList>
#include <QPointer>
#include <QThread>

namespace qirvo::config {

namespace {

class RegexCompiler : public QObject {
 public:
  explicit RegexCompiler(QObject* parent)
      : QObject(parent), constructor_(engine_.globalObject().property(QStringLiteral("RegExp"))) {}

  // A syntax error is thrown by the constructor and comes back as the result.
  bool compiles(const QString& pattern) {
    return constructor_.callAsConstructor(QJSValueList{QJSValue(pattern)}).isRegExp();
  }
  void collectGarbage() { engine_.collectGarbage(); }

 private:
  QJSEngine engine_;  // first member: outlives the value it made
  QJSValue constructor_;
};

RegexCompiler& compilerOfThisThread() {
  thread_local QPointer<RegexCompiler> compiler;
  if (!compiler) {
    QCoreApplication* app = QCoreApplication::instance();
    compiler = new RegexCompiler(app && app->thread() == QThread::currentThread() ? app : nullptr);
  }
  return *compiler;
}

}  // namespace

bool compilesAsEcmaScriptRegex(const QString& pattern) { return compilerOfThisThread().compiles(pattern); }

void releaseRegexCheckMemory() { compilerOfThisThread().collectGarbage(); }

}  // namespace qirvo::config
