// States of the connections viewer's two tabs and the input of the entry
// dialog of the list editors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/screens/models/connection_info.h"
#include "app/state/records/record.h"

namespace qirvo::screens {

// The Active tab: the core's latest reply, in its order.
struct ConnectionsState {
  List<ConnectionInfo> connections;
  std::string query;
  std::int64_t uploadTotal = 0;
  std::int64_t downloadTotal = 0;
  std::int64_t currentPage = 0;  // from 0
  QIRVO_RECORD(ConnectionsState, connections, query, uploadTotal, downloadTotal, currentPage)
};

// The Requests tab: closed connections, oldest first.
struct RequestsState {
  List<ConnectionInfo> requests;
  std::string query;
  std::int64_t currentPage = 0;
  QIRVO_RECORD(RequestsState, requests, query, currentPage)
};

// One input of the entry dialog. The validator, when set, runs before the
// emptiness check and gives a message for a value it rejects.
struct Field {
  std::string label;
  std::string value;
  records::Callback<std::optional<std::string>(const std::string&)> validator;
  QIRVO_RECORD(Field, label, value, validator)
};

}  // namespace qirvo::screens
