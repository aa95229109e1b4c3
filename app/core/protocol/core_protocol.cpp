#include "app/core/protocol/core_protocol.h"

namespace qirvo::core {

bool isPollingMethodName(std::string_view name) {
  const auto m = enums::enumFromName<ActionMethod>(name);
  return m && isPollingAction(*m);
}

std::string encodeActionLine(const Action& action) {
  return action.toJson().dump(-1, ' ', false, Json::error_handler_t::strict);
}

}  // namespace qirvo::core
