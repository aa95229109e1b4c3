// The user's rule lines: any text must normalise or be refused without a
// crash, a normalised rule must read back as itself, and a batch must account
// for its lines in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QCoreApplication>

#include "app/config/rules/regex_syntax.h"
#include "app/config/rules/user_extra_rule_parser.h"

using qirvo::config::List;
using qirvo::config::UserExtraRuleParser;

// The pattern check's JavaScript engine needs the application object.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static QCoreApplication app(*argc, *argv);
  qirvo::config::releaseRegexCheckMemory();  // makes the engine before the first input
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 4096) return 0;
  const std::uint8_t flags = data[0];
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

  const auto line = UserExtraRuleParser::normalize(text, flags & 1, flags & 2);
  if (line.rule.has_value() == line.error.has_value()) std::abort();
  if (!(flags & 3) && line.rule) {
    const auto again = UserExtraRuleParser::normalize(*line.rule);
    if (again.rule != line.rule) std::abort();
  }

  const qsizetype split = text.indexOf(QLatin1Char('|'));
  const List<QString> existing = split < 0 ? List<QString>{} : List<QString>{text.left(split)};
  const auto batch = UserExtraRuleParser::parseBatch(text, existing);
  const qsizetype lines = text.count(QLatin1Char('\n')) + 1;
  if (qsizetype(batch.rules.size() + batch.errors.size()) > lines) std::abort();
  int previous = 0;
  for (const auto& e : batch.errors) {
    if (e.line <= previous || e.line > lines) std::abort();
    previous = e.line;
  }
  qirvo::config::releaseRegexCheckMemory();
  return 0;
}
