#pragma once
// The records of the core's stdio protocol: one Action per request line, one
// ActionResult per reply line, and the CoreEvent carried by a reply whose id is
// the empty text.
#include <string>

#include "app/state/enums/core_enums.h"
#include "app/state/enums/other_enums.h"
#include "app/state/records/record.h"

namespace qirvo::core {

using records::Json;
using records::OpenJson;
using state::ActionMethod;
using state::CoreEventType;
using state::ResultType;

struct Action {
  ActionMethod method = ActionMethod::message;
  OpenJson data;
  std::string id;
  bool silent = false;
  QIRVO_RECORD(Action, method, data, id, silent)
};

// Decoding: "method" must be one of the method names; "id" absent is none, a
// non-text fails; "code" 0 / -1, absent or null meaning success, else fails.
struct ActionResult {
  ActionMethod method = ActionMethod::message;
  OpenJson data;
  std::optional<std::string> id;
  ResultType code = ResultType::success;
  QIRVO_RECORD(ActionResult, (method, jsonRequired), data, id, code)
};

struct CoreEvent {
  CoreEventType type = CoreEventType::log;
  OpenJson data;
  QIRVO_RECORD(CoreEvent, (type, jsonRequired), data)
};

// The data of initClash.
struct InitParams {
  std::string homeDir;
  std::int64_t version = 0;
  QIRVO_RECORD(InitParams, (homeDir, jsonKey("home-dir")), version)
};

// The methods whose requests are sent silently and whose echo lines are dropped
// or folded.
constexpr bool isPollingAction(ActionMethod m) {
  return m == ActionMethod::getTraffic || m == ActionMethod::getTotalTraffic || m == ActionMethod::getConnections ||
         m == ActionMethod::getMemory || m == ActionMethod::getIsInit;
}
bool isPollingMethodName(std::string_view name);

// The line of one request (compact JSON, no newline).
std::string encodeActionLine(const Action& action);

// ActionResult::fromJson's rules on a parsed reply line, taking its data
// without a copy. Throws records::DecodeError as fromJson does.
ActionResult decodeActionResult(Json&& object);

}  // namespace qirvo::core
