// A batch of 10,000 rule lines parsed against only splitting and trimming the
// same text, once with plain rules and once with 1,000 DOMAIN-REGEX lines
// among them: every pattern is compiled by the one JavaScript engine, so the
// second ratio stays close to the first.
#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include "app/config/rules/user_extra_rule_parser.h"
#include "bench/support/ratio_reporter.h"

namespace {
using qirvo::config::List;
using qirvo::config::UserExtraRuleParser;

QString batchText(bool withRegex) {
  QStringList lines;
  for (int i = 0; i < 10000; ++i) {
    const QString n = QString::number(i);
    switch (withRegex && i % 10 == 0 ? 9 : i % 9) {
      case 0: lines.append("DOMAIN-SUFFIX, site" + n + ".example.com ,Proxy"); break;
      case 1: lines.append("DOMAIN,host" + n + ".example.org"); break;
      case 2: lines.append("IP-CIDR,10." + QString::number(i % 256) + "." + QString::number(i / 256) + ".0/24,no-resolve"); break;
      case 3: lines.append("IP-CIDR6,2001:db8:" + QString::number(i, 16) + "::/48"); break;
      case 4: lines.append("DST-PORT," + QString::number(1000 + i) + "/443/8000-9000"); break;
      case 5: lines.append("GEOSITE,category-" + n); break;
      case 6: lines.append("domain-keyword,word" + n + ",Auto"); break;
      case 7: lines.append("IP-ASN," + n); break;
      case 8: lines.append("# comment " + n); break;
      default: lines.append("DOMAIN-REGEX,^(www\\.)?ads" + n + "\\.[a-z]{2,}$,AdBlock"); break;
    }
  }
  return lines.join('\n');
}

void ParseBatch(benchmark::State& st) {
  const QString text = batchText(st.range(0) != 0);
  for (auto _ : st) {
    auto result = UserExtraRuleParser::parseBatch(text, {});
    benchmark::DoNotOptimize(result);
    if (result.rules.size() < 8000) st.SkipWithError("lines were refused");
  }
}
BENCHMARK(ParseBatch)->ArgName("regex")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BaselineSplitAndTrim(benchmark::State& st) {
  const QString text = batchText(st.range(0) != 0);
  for (auto _ : st) {
    QStringList lines;
    for (QStringView line : QStringView(text).split(u'\n')) lines.append(line.trimmed().toString());
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BaselineSplitAndTrim)->ArgName("regex")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // the pattern check's engine needs it
  return qirvo::bench::runBenchmarksWithRatios(
      argc, argv,
      {{"ParseBatch/regex:0", "BaselineSplitAndTrim/regex:0", ""},
       {"ParseBatch/regex:1", "BaselineSplitAndTrim/regex:1", ""}});
}
