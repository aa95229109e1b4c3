#include "tools/standins/core/delay_answers.h"

namespace qirvo::standin {

DelayAnswer DelayAnswers::answer(const Json& table, const std::string& name, Json fallback) {
  DelayAnswer out{false, std::move(fallback), 0};
  auto it = table.find(name);
  if (it == table.end()) it = table.find("*");
  if (it == table.end()) return out;
  if (*it == "hang") {
    out.hang = true;
    return out;
  }
  if (!it->is_object()) {
    out.value = *it;
    return out;
  }
  out.value = it->value("value", out.value);
  if (const auto after = it->find("afterMs"); after != it->end()) {
    if (after->is_array() && after->size() == 2 && (*after)[0].is_number_integer() && (*after)[1].is_number_integer()) {
      const int lo = (*after)[0].get<int>();
      const int hi = (*after)[1].get<int>();
      out.afterMs = std::uniform_int_distribution<int>(std::min(lo, hi), std::max(lo, hi))(random_);
    } else if (after->is_number_integer()) {
      out.afterMs = after->get<int>();
    }
  }
  return out;
}

}  // namespace qirvo::standin
