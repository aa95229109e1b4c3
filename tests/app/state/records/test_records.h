// Small records that exercise every field kind of the record kit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/state/enums/other_enums.h"
#include "app/state/enums/state_enums.h"
#include "app/state/records/record.h"

namespace qirvo::records::testing {

using state::Mode;
using state::ProxiesSortType;
using state::UpdateActionType;

struct Traffic {
  std::int64_t up = 0;
  std::int64_t down = 0;
  QIRVO_RECORD(Traffic, up, down)
};

struct Sample {
  std::string text;
  double real = 0;
  bool flag = false;
  Mode mode = Mode::rule;
  std::optional<std::string> opt;
  List<std::int64_t> list;
  Set<std::string> set;
  Map<std::string, std::string> map;
  OpenJson data;
  std::optional<Traffic> nested;
  std::optional<List<std::int64_t>> maybeList;
  QIRVO_RECORD(Sample, text, real, flag, mode, opt, list, set, map, data, nested, maybeList)
};

template <class T>
struct ApiResponse {
  bool success = false;
  std::int64_t code = 0;
  std::string msg;
  T data{};
  QIRVO_GENERIC_RECORD(ApiResponse, T, success, code, msg, data)
};

struct Options {
  UpdateActionType type = UpdateActionType::openUrl;
  std::string appToken;
  ProxiesSortType sortType = ProxiesSortType::none;
  std::int64_t port = 7890;
  std::string cache = "unsaved";
  Traffic traffic;
  QIRVO_RECORD(Options, (type, jsonFallback(UpdateActionType::openUrl)), (appToken, jsonKey("app_token"), textMasked),
               (sortType, jsonRequired), (port, jsonDefaultOnError), (cache, jsonSkip), traffic)
};

// Fields compared by identity: an object without value equality and a callback.
struct Holder {
  Identity<std::vector<int>> ring;
  Callback<int(int)> transform;
  QIRVO_RECORD(Holder, ring, transform)
};

}  // namespace qirvo::records::testing
