#pragma once
// A benchmark's goal in a form scripts/run-bench can gather: each program
// prints one "GOAL" line per goal it measured (tab-separated: what, measured
// value, goal, met or missed), and run-bench ends with the table of them all.
// Goals are written as the benchmarks state them: "at most 1.2x", "at least
// 10x", "below 1x", "under 5 ms", "the pipeline in at most 100 ms".
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace qirvo::bench {

struct Goal {
  enum class Op { atMost, below, atLeast };
  Op op = Op::atMost;
  double limit = 0;
  std::string unit;  // "x" for a ratio, "ms" or "us" for a time
  std::string text;  // the goal as the program states it
};

// The first "at most N<unit>", "at least N<unit>", "below N<unit>" or
// "under N<unit>" in a goal's text; nothing for a text that states no limit
// (a reference line, a description).
inline std::optional<Goal> parseGoal(std::string_view text) {
  static constexpr std::pair<std::string_view, Goal::Op> kOps[] = {
      {"at most ", Goal::Op::atMost}, {"at least ", Goal::Op::atLeast},
      {"below ", Goal::Op::below},    {"under ", Goal::Op::below}};
  for (size_t at = 0; at < text.size(); ++at) {
    for (const auto& [word, op] : kOps) {
      if (text.substr(at, word.size()) != word) continue;
      const std::string rest(text.substr(at + word.size()));
      char* end = nullptr;
      const double limit = std::strtod(rest.c_str(), &end);
      if (end == rest.c_str()) continue;
      std::string_view unit(end);
      while (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
      std::string u;
      if (unit.substr(0, 1) == "x") u = "x";
      else if (unit.substr(0, 2) == "ms") u = "ms";
      else if (unit.substr(0, 2) == "us") u = "us";
      else continue;
      return Goal{op, limit, u, std::string(text)};
    }
  }
  return std::nullopt;
}

inline bool goalMet(const Goal& goal, double value) {
  switch (goal.op) {
    case Goal::Op::atMost: return value <= goal.limit;
    case Goal::Op::below: return value < goal.limit;
    case Goal::Op::atLeast: return value >= goal.limit;
  }
  return false;
}

// One goal line; value is in the goal's unit.
inline void printGoal(const std::string& what, double value, const Goal& goal) {
  std::printf("GOAL\t%s\t%.2f%s\t%s\t%s\n", what.c_str(), value, goal.unit == "x" ? "x" : (" " + goal.unit).c_str(),
              goal.text.c_str(), goalMet(goal, value) ? "met" : "MISSED");
  std::fflush(stdout);
}

// For programs that print their own figures: the goal line when the text
// states a limit in the value's unit.
inline void printGoal(const std::string& what, double value, std::string_view goalText) {
  if (const auto goal = parseGoal(goalText)) printGoal(what, value, *goal);
}

}  // namespace qirvo::bench
