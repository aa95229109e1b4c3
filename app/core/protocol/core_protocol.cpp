#include "app/core/protocol/core_protocol.h"

namespace qirvo::core {

bool isPollingMethodName(std::string_view name) {
  const auto m = enums::enumFromName<ActionMethod>(name);
  return m && isPollingAction(*m);
}

ActionResult decodeActionResult(Json&& object) {
  if (!object.is_object()) throw records::DecodeError(std::string("ActionResult: expected an object, got ") + object.type_name());
  ActionResult r;
  const auto method = object.find("method");
  if (method == object.end()) throw records::DecodeError("ActionResult.method: required");
  if (!method->is_string()) throw records::DecodeError("ActionResult.method: expected a string");
  const auto name = enums::enumFromName<ActionMethod>(method->get_ref<const std::string&>());
  if (!name) throw records::DecodeError("ActionResult.method: unknown name " + method->get<std::string>());
  r.method = *name;
  if (const auto id = object.find("id"); id != object.end() && !id->is_null()) {
    if (!id->is_string()) throw records::DecodeError("ActionResult.id: expected a string");
    r.id = id->get<std::string>();
  }
  if (const auto code = object.find("code"); code != object.end() && !code->is_null()) {
    if (*code == 0) r.code = ResultType::success;
    else if (*code == -1) r.code = ResultType::error;
    else throw records::DecodeError("ActionResult.code: expected 0 or -1");
  }
  if (const auto data = object.find("data"); data != object.end()) r.data = OpenJson(std::move(*data));
  return r;
}

std::string encodeActionLine(const Action& action) {
  return action.toJson().dump(-1, ' ', false, Json::error_handler_t::strict);
}

}  // namespace qirvo::core
