#pragma once
// The envelope of one reply line: what routes it (method, id, code) and where
// the bytes of its data are, read without decoding the data. The members before
// "data" are read from the front and those after it from the back, so the cost
// is that of the few envelope bytes however large the data is; the data itself
// is decoded elsewhere, off the UI thread when it is large.
#include <QByteArrayView>
#include <optional>
#include <string>

#include "app/core/protocol/core_protocol.h"

namespace qirvo::core {

struct ReplyEnvelope {
  ActionMethod method = ActionMethod::message;
  std::string id;
  ResultType code = ResultType::success;
  // The bytes of the data in the line; none (null data) when begin == end.
  qsizetype dataBegin = 0;
  qsizetype dataEnd = 0;
  // True when the data was read here and the bytes are its value alone. False
  // when they were left unread (a large value): in every line the core writes
  // they are still the value alone, but only decoding them tells, and a line
  // where they are not is read whole with decodeActionResultLine.
  bool dataAlone = true;

  QByteArrayView data(QByteArrayView line) const { return line.sliced(dataBegin, dataEnd - dataBegin); }
};

// The envelope of a line laid out as the core writes it: one object of plain
// members with a text id. None for anything else (a line that is no JSON, a
// member value this reader does not skip, an envelope that breaks
// ActionResult's rules, no id): such lines go through decodeActionResultLine,
// which gives the exact result or error. The bytes outside the data are not
// checked for valid UTF-8 here.
std::optional<ReplyEnvelope> readReplyEnvelope(QByteArrayView line);

// The whole line parsed and held to ActionResult's rules; throws as Json::parse
// and decodeActionResult do.
ActionResult decodeActionResultLine(QByteArrayView line);

}  // namespace qirvo::core
