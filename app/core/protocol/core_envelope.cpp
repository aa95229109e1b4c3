#include "app/core/protocol/core_envelope.h"

#include <algorithm>
#include <string_view>

namespace qirvo::core {

namespace {

// Texts read from the back are envelope texts (ids, method names): a longer one,
// or one with an escape, ends the reading from the back.
constexpr qsizetype kBackwardTextLimit = 1024;

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The characters of a number, true, false or null.
bool isScalarChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '+' || c == '.' || c == 'E';
}

// One small token parsed strictly; discarded when it is not exactly one value.
Json parseToken(const char* begin, const char* end) { return Json::parse(begin, end, nullptr, false); }

// From the opening quote at p: just past the closing quote, or nullptr when the
// text does not end. `plain`: no escape and no control character in it.
const char* textEnd(const char* p, const char* end, bool& plain) {
  plain = true;
  for (++p; p < end; ++p) {
    if (*p == '"') return p + 1;
    if (static_cast<unsigned char>(*p) < 0x20) plain = false;
    if (*p == '\\') {
      plain = false;
      if (++p == end) return nullptr;
    }
  }
  return nullptr;
}

// From just past a closing quote, back to its opening quote, reading no further
// back than `limit`: nullptr when the text is long, holds an escape or a control
// character, or a quote may be escaped.
const char* plainTextStartBackward(const char* limit, const char* end) {
  const char* close = end - 1;
  if (close > limit && close[-1] == '\\') return nullptr;
  const char* lowest = std::max(limit, close - kBackwardTextLimit);
  for (const char* s = close; s > lowest;) {
    --s;
    if (*s == '"') return s > limit && s[-1] == '\\' ? nullptr : s;
    if (*s == '\\' || static_cast<unsigned char>(*s) < 0x20) return nullptr;
  }
  return nullptr;
}

struct Members {
  std::optional<Json> method, id, code;

  std::optional<Json>* slot(std::string_view key) {
    if (key == "method") return &method;
    if (key == "id") return &id;
    if (key == "code") return &code;
    return nullptr;
  }
  // A later member of the same name replaces an earlier one, as in a parsed object.
  void overrideWith(Members&& later) {
    if (later.method) method = std::move(later.method);
    if (later.id) id = std::move(later.id);
    if (later.code) code = std::move(later.code);
  }
};

std::optional<ReplyEnvelope> checked(Members&& m, qsizetype dataBegin, qsizetype dataEnd, bool dataAlone) {
  if (!m.method || !m.method->is_string()) return std::nullopt;
  const auto method = enums::enumFromName<ActionMethod>(m.method->get_ref<const std::string&>());
  if (!method) return std::nullopt;
  if (!m.id || !m.id->is_string()) return std::nullopt;
  ReplyEnvelope env;
  env.method = *method;
  env.id = std::move(m.id->get_ref<std::string&>());
  if (m.code && !m.code->is_null()) {
    if (*m.code == 0) env.code = ResultType::success;
    else if (*m.code == -1) env.code = ResultType::error;
    else return std::nullopt;
  }
  env.dataBegin = dataBegin;
  env.dataEnd = dataEnd;
  env.dataAlone = dataAlone;
  return env;
}

}  // namespace

std::optional<ReplyEnvelope> readReplyEnvelope(QByteArrayView line) {
  const char* const begin = line.data();
  const char* const end = begin + line.size();

  // From the front, up to the data.
  const char* p = begin;
  auto skip = [&] {
    while (p < end && isJsonSpace(*p)) ++p;
  };
  skip();
  if (p == end || *p != '{') return std::nullopt;
  ++p;
  skip();
  Members front;
  const char* data = nullptr;
  for (;;) {
    bool plain = false;
    if (p == end || *p != '"') return std::nullopt;
    const char* keyEnd = textEnd(p, end, plain);
    if (!keyEnd || !plain) return std::nullopt;
    const std::string_view key(p + 1, keyEnd - p - 2);
    p = keyEnd;
    skip();
    if (p == end || *p != ':') return std::nullopt;
    ++p;
    skip();
    if (p == end) return std::nullopt;
    if (key == "data") {
      data = p;
      break;
    }
    const char* valueEnd = p;
    if (*p == '"') valueEnd = textEnd(p, end, plain);
    else
      while (valueEnd < end && isScalarChar(*valueEnd)) ++valueEnd;
    if (!valueEnd || valueEnd == p) return std::nullopt;  // an object or a list: not an envelope member
    Json value = parseToken(p, valueEnd);
    if (value.is_discarded()) return std::nullopt;
    if (auto* s = front.slot(key)) *s = std::move(value);
    p = valueEnd;
    skip();
    if (p == end) return std::nullopt;
    if (*p == ',') {
      ++p;
      skip();
      continue;
    }
    if (*p != '}') return std::nullopt;
    ++p;
    skip();
    if (p != end) return std::nullopt;
    return checked(std::move(front), 0, 0, true);  // no data
  }

  // From the back, member by member, while each is one plain token.
  const char* q = end;
  auto skipBack = [&](const char*& at) {
    while (at > data && isJsonSpace(at[-1])) --at;
  };
  skipBack(q);
  if (q == data || q[-1] != '}') return std::nullopt;
  --q;
  const char* dataEnd = q;
  bool alone = false;
  Members back;
  for (;;) {
    const char* r = q;
    skipBack(r);
    if (r == data) break;
    const char* valueEnd = r;
    const char* valueBegin = nullptr;
    if (r[-1] == '"') {
      valueBegin = plainTextStartBackward(data, r);
    } else if (isScalarChar(r[-1])) {
      valueBegin = r;
      while (valueBegin > data && isScalarChar(valueBegin[-1])) --valueBegin;
    }
    if (!valueBegin) break;
    Json value = parseToken(valueBegin, valueEnd);
    if (value.is_discarded()) break;
    if (valueBegin == data) {  // the data value itself, read whole
      dataEnd = valueEnd;
      alone = true;
      break;
    }
    r = valueBegin;
    skipBack(r);
    if (r == data || r[-1] != ':') break;
    --r;
    skipBack(r);
    if (r == data || r[-1] != '"') break;
    const char* keyBegin = plainTextStartBackward(data, r);
    if (!keyBegin) break;
    const std::string_view key(keyBegin + 1, r - keyBegin - 2);
    r = keyBegin;
    skipBack(r);
    if (r == data || r[-1] != ',') break;
    --r;
    if (key == "data") return std::nullopt;  // a second data member, which is the one that counts
    if (auto* s = back.slot(key); s && !*s) *s = std::move(value);  // the first from the back is the last
    q = r;
    dataEnd = r;
  }
  while (dataEnd > data && isJsonSpace(dataEnd[-1])) --dataEnd;
  if (dataEnd == data) return std::nullopt;
  front.overrideWith(std::move(back));
  return checked(std::move(front), data - begin, dataEnd - begin, alone);
}

ActionResult decodeActionResultLine(QByteArrayView line) {
  Json j = Json::parse(line.data(), line.data() + line.size());
  if (!j.is_object()) throw records::DecodeError(std::string("expected a JSON object, got ") + j.type_name());
  return decodeActionResult(std::move(j));
}

}  // namespace qirvo::core
