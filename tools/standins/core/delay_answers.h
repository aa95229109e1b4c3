#pragma once
// The stand-in's answers to latency tests, from the scenario's "delays" table:
// an entry per proxy name, or "*" for every other name; a value, "hang" (never
// answered), or {"value": v, "afterMs": n or [min, max]} where a range is drawn
// from a generator seeded by the scenario, so runs repeat.
#include <optional>
#include <random>
#include <string>

#include "tools/standins/core/scenario.h"

namespace qirvo::standin {

struct DelayAnswer {
  bool hang = false;
  Json value;
  int afterMs = 0;
};

class DelayAnswers {
 public:
  explicit DelayAnswers(std::uint32_t seed) : random_(seed) {}
  // `fallback` is the value for a name the table does not mention.
  DelayAnswer answer(const Json& table, const std::string& name, Json fallback);

 private:
  std::mt19937 random_;
};

}  // namespace qirvo::standin
