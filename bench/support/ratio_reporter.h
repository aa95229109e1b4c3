#pragma once
// Benchmarks here report against a baseline measured in the same run: the console
// report, then one line per ratio, e.g. "ratio A / B: 2.3x (goal: at most 1.5x)",
// and for a goal that states a limit its GOAL line (goal.h). A goal in
// milliseconds or microseconds is the numerator's own time, not the ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <unistd.h>
#include <map>
#include <string>
#include <vector>

#include "bench/support/goal.h"

namespace qirvo::bench {

struct Ratio {
  std::string numerator;    // benchmark name (or its prefix before "/")
  std::string denominator;  // likewise
  std::string goal;         // printed after the ratio when not empty
  bool cpuTime = false;     // CPU time instead of wall time
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colour only on a terminal: the library applies --benchmark_color to its own
  // reporter alone, and run-bench keeps the output in files.
  explicit RatioReporter(std::vector<Ratio> ratios)
      : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular), ratios_(std::move(ratios)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      std::string name = r.benchmark_name();
      if (r.error_occurred) {
        failed_ = true;
        continue;
      }
      // Seconds, whatever unit each benchmark reports in.
      const double perSecond = benchmark::GetTimeUnitMultiplier(r.time_unit);
      real_[name] = r.GetAdjustedRealTime() / perSecond;
      cpu_[name] = r.GetAdjustedCPUTime() / perSecond;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const Ratio& ratio : ratios_) {
      const auto& times = ratio.cpuTime ? cpu_ : real_;
      const double a = find(times, ratio.numerator), b = find(times, ratio.denominator);
      if (a <= 0 || b <= 0) continue;
      std::printf("ratio %s / %s: %.2fx%s%s\n", ratio.numerator.c_str(), ratio.denominator.c_str(), a / b,
                  ratio.goal.empty() ? "" : " (goal: ", ratio.goal.empty() ? "" : (ratio.goal + ")").c_str());
      if (const auto goal = parseGoal(ratio.goal)) {
        if (goal->unit == "x")
          printGoal(ratio.numerator + " / " + ratio.denominator, a / b, *goal);
        else
          printGoal(ratio.numerator, a * (goal->unit == "ms" ? 1e3 : 1e6), *goal);
      }
    }
  }

  // A benchmark that ended with an error: its program reports a failure.
  bool failed() const { return failed_; }

 private:
  static double find(const std::map<std::string, double>& times, const std::string& name) {
    for (const auto& [key, value] : times)
      if (key == name || key.rfind(name + "/", 0) == 0) return value;
    return 0;
  }

  std::vector<Ratio> ratios_;
  std::map<std::string, double> real_, cpu_;
  bool failed_ = false;
};

// The body of a benchmark program's main.
inline int runBenchmarksWithRatios(int argc, char** argv, std::vector<Ratio> ratios) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(std::move(ratios));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.failed() ? 1 : 0;
}

}  // namespace qirvo::bench
