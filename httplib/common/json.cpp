#include "httplib/common/json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "httplib/common/utf8.h"

namespace corvel {
namespace {

// Sixteen bytes at a time (GCC's and Clang's vector types: SSE2 or NEON).
using Bytes16 = unsigned char __attribute__((vector_size(16)));

bool anyLane(Bytes16 mask) {
  uint64_t half[2];
  std::memcpy(half, &mask, sizeof half);
  return (half[0] | half[1]) != 0;
}

Bytes16 load16(const char* p) {
  Bytes16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Bytes a string being read takes as they are: ASCII other than '"', '\\' and
// control characters.
constexpr bool literalByte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }
// Bytes the writer writes as they are: those, but for '<', '>' and '&'.
constexpr bool plainByte(unsigned char c) { return literalByte(c) && c != '<' && c != '>' && c != '&'; }

template <bool (*kind)(unsigned char)>
constexpr std::array<bool, 256> byteTable() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = kind(static_cast<unsigned char>(c));
  return t;
}
constexpr auto kLiteralBytes = byteTable<literalByte>();
constexpr auto kPlainBytes = byteTable<plainByte>();

// The length of the run at `from` of literal bytes, or of plain ones: sixteen
// at a time while none is odd, then one by one. The texts the library reads and
// writes are long runs of them, bodies above all.
template <bool kPlain>
size_t runOf(std::string_view s, size_t from) {
  const auto& table = kPlain ? kPlainBytes : kLiteralBytes;
  size_t i = from;
  for (; i + 16 <= s.size(); i += 16) {
    const Bytes16 v = load16(s.data() + i);
    auto odd = (v < 0x20) | (v >= 0x80) | (v == '"') | (v == '\\');
    if constexpr (kPlain) odd |= (v == '<') | (v == '>') | (v == '&');
    if (anyLane(reinterpret_cast<Bytes16>(odd))) break;
  }
  while (i < s.size() && table[static_cast<unsigned char>(s[i])]) ++i;
  return i;
}
size_t literalRun(std::string_view s, size_t from) { return runOf<false>(s, from); }
size_t plainRun(std::string_view s, size_t from) { return runOf<true>(s, from); }

// The position of the first byte at or after `pos` that is not JSON white space.
size_t spaceEnd(std::string_view s, size_t pos) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r')) ++pos;
  return pos;
}

// Deep enough for every record of the library, shallow enough for the stack.
constexpr int kMaxDepth = 256;

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  // The string whose opening quote is at `pos`, appended to `out`; `pos` moves
  // past its closing quote. False on a fault.
  static bool stringAt(std::string_view s, size_t& pos, std::string& out) {
    Reader r(s);
    r.pos_ = pos;
    if (r.string(out)) return false;
    pos = r.pos_;
    return true;
  }

  Result<Json> document() {
    skipSpace();
    Json v;
    if (Error e = value(v, 0)) return e;
    skipSpace();
    if (pos_ != s_.size()) return fail("unexpected data after top-level value");
    return v;
  }

 private:
  Error fail(const char* kind) const {
    return Error::make(std::string("json: ") + kind + " at offset " + std::to_string(pos_));
  }
  Error endOrInvalid() const {
    return pos_ >= s_.size() ? fail("unexpected end of input") : fail("invalid character");
  }

  void skipSpace() { pos_ = spaceEnd(s_, pos_); }

  Error value(Json& out, int depth) {
    if (depth > kMaxDepth) return fail("nesting too deep");
    if (pos_ >= s_.size()) return fail("unexpected end of input");
    switch (s_[pos_]) {
      case '{': return object(out, depth);
      case '[': return array(out, depth);
      case '"': {
        std::string str;
        if (Error e = string(str)) return e;
        out = std::move(str);
        return {};
      }
      case 't': return literal("true", Json(true), out);
      case 'f': return literal("false", Json(false), out);
      case 'n': return literal("null", Json(nullptr), out);
      default:
        if (s_[pos_] == '-' || (s_[pos_] >= '0' && s_[pos_] <= '9')) return number(out);
        return fail("invalid character");
    }
  }

  Error literal(std::string_view word, Json v, Json& out) {
    for (char c : word) {
      if (pos_ >= s_.size()) return fail("unexpected end of input");
      if (s_[pos_] != c) return fail("invalid literal");
      ++pos_;
    }
    out = std::move(v);
    return {};
  }

  Error object(Json& out, int depth) {
    ++pos_;  // '{'
    out = Json::object();
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return {};
    }
    while (true) {
      skipSpace();
      if (pos_ >= s_.size() || s_[pos_] != '"') return endOrInvalid();
      std::string key;
      if (Error e = string(key)) return e;
      skipSpace();
      if (pos_ >= s_.size() || s_[pos_] != ':') return endOrInvalid();
      ++pos_;
      skipSpace();
      Json member;
      if (Error e = value(member, depth + 1)) return e;
      out[key] = std::move(member);  // a repeated key replaces the earlier value
      skipSpace();
      if (pos_ >= s_.size()) return fail("unexpected end of input");
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == '}') {
        ++pos_;
        return {};
      }
      return fail("invalid character");
    }
  }

  Error array(Json& out, int depth) {
    ++pos_;  // '['
    out = Json::array();
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return {};
    }
    while (true) {
      skipSpace();
      Json element;
      if (Error e = value(element, depth + 1)) return e;
      out.push_back(std::move(element));
      skipSpace();
      if (pos_ >= s_.size()) return fail("unexpected end of input");
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == ']') {
        ++pos_;
        return {};
      }
      return fail("invalid character");
    }
  }

  bool hex4(uint32_t& v) {
    if (pos_ + 4 > s_.size()) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[pos_ + static_cast<size_t>(k)];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
      else return false;
    }
    pos_ += 4;
    return true;
  }

  Error string(std::string& out) {
    ++pos_;  // opening quote
    while (true) {
      if (pos_ >= s_.size()) return fail("unexpected end of input");
      const unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return {};
      }
      if (c < 0x20) return fail("invalid character in string");
      if (c == '\\') {
        ++pos_;
        if (pos_ >= s_.size()) return fail("unexpected end of input");
        const char e = s_[pos_++];
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            uint32_t cp;
            if (!hex4(cp)) return fail("invalid escape in string");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              uint32_t low;
              const size_t save = pos_;
              if (pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
                pos_ += 2;
                if (hex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
                  cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else {
                  pos_ = save;  // the next escape is read on its own
                  cp = 0xFFFD;
                }
              } else {
                cp = 0xFFFD;
              }
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
              cp = 0xFFFD;
            }
            utf8::append(out, cp);
            break;
          }
          default:
            --pos_;
            return fail("invalid escape in string");
        }
        continue;
      }
      if (c < 0x80) {
        // The run of plain ASCII up to the next quote, escape or control byte.
        const size_t end = literalRun(s_, pos_ + 1);
        out.append(s_.data() + pos_, end - pos_);
        pos_ = end;
        continue;
      }
      const utf8::Decoded d = utf8::decode(s_, pos_);
      if (d.codePoint < 0) utf8::append(out, 0xFFFD);
      else out.append(s_.substr(pos_, d.length));
      pos_ += d.length;
    }
  }

  Error number(Json& out) {
    const size_t start = pos_;
    bool integral = true;
    if (s_[pos_] == '-') ++pos_;
    if (pos_ >= s_.size()) return fail("unexpected end of input");
    if (s_[pos_] == '0') {
      ++pos_;
    } else if (s_[pos_] >= '1' && s_[pos_] <= '9') {
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    } else {
      return fail("invalid number");
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      integral = false;
      ++pos_;
      if (pos_ >= s_.size()) return fail("unexpected end of input");
      if (!(s_[pos_] >= '0' && s_[pos_] <= '9')) return fail("invalid number");
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (pos_ >= s_.size()) return fail("unexpected end of input");
      if (!(s_[pos_] >= '0' && s_[pos_] <= '9')) return fail("invalid number");
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + pos_;
    if (integral && !(last - first == 2 && first[0] == '-' && first[1] == '0')) {  // "-0" keeps its sign as a real
      if (*first == '-') {
        int64_t v;
        if (std::from_chars(first, last, v).ec == std::errc()) {
          out = v;
          return {};
        }
      } else {
        uint64_t v;
        if (std::from_chars(first, last, v).ec == std::errc()) {
          if (v <= static_cast<uint64_t>(INT64_MAX)) out = static_cast<int64_t>(v);
          else out = v;
          return {};
        }
      }
    }
    // Fractions, exponents and integers beyond 64 bits are reals.
    const std::string text(first, last);
    char* end = nullptr;
    const double d = std::strtod(text.c_str(), &end);
    if (!std::isfinite(d)) return fail("number out of range");
    out = d;
    return {};
  }

  std::string_view s_;
  size_t pos_ = 0;
};

// The string in quotes, after the separator `lead` and before `trail` where these
// are not '\0'.
void writeString(std::string& out, std::string_view s, char lead = '\0', char trail = '\0') {
  static const char* const kHex = "0123456789abcdef";
  if (plainRun(s, 0) == s.size()) {  // nothing to escape, the usual case: the text grows once
    const size_t at = out.size(), extra = (lead != '\0') + (trail != '\0');
    out.resize(at + s.size() + 2 + extra);
    char* p = out.data() + at;
    if (lead != '\0') *p++ = lead;
    *p++ = '"';
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    p += s.size();
    *p++ = '"';
    if (trail != '\0') *p = trail;
    return;
  }
  out.reserve(out.size() + s.size() + 3);
  if (lead != '\0') out += lead;
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    // Runs of bytes that need no escape go out in one piece.
    const size_t run = plainRun(s, i);
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      if (i == s.size()) break;
    }
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default: {  // the other control characters
          const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          out.append(esc, sizeof esc);
        }
      }
      ++i;
      continue;
    }
    const utf8::Decoded d = utf8::decode(s, i);
    if (d.codePoint < 0) out += "\\ufffd";
    else if (d.codePoint == 0x2028) out += "\\u2028";
    else if (d.codePoint == 0x2029) out += "\\u2029";
    else out.append(s.substr(i, d.length));
    i += d.length;
  }
  out += '"';
  if (trail != '\0') out += trail;
}

void writeInteger(std::string& out, int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void writeNumber(std::string& out, double d) {
  if (!std::isfinite(d)) {  // JSON has no such numbers
    out += "null";
    return;
  }
  // Shortest text that reads back to the same value, plain for ordinary
  // magnitudes and with an exponent for very small or large ones.
  const double a = std::fabs(d);
  char buf[64];
  std::to_chars_result r;
  if (a != 0 && (a < 1e-6 || a >= 1e21)) r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  else r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

void write(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: writeInteger(out, v.get<int64_t>()); break;
    case Json::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); break;
    case Json::value_t::number_float: writeNumber(out, v.get<double>()); break;
    case Json::value_t::string: writeString(out, v.get_ref<const std::string&>()); break;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        write(out, e);
      }
      out += ']';
      break;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : v.items()) {
        if (!first) out += ',';
        first = false;
        writeString(out, key);
        out += ':';
        write(out, member);
      }
      out += '}';
      break;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded: out += "null"; break;
  }
}

Error typeError(const char* key, const char* want) {
  return Error::make(std::string("json: member ") + quote(key) + " must be " + want);
}

}  // namespace

Result<Json> parseJson(std::string_view text) { return Reader(text).document(); }

bool needsNoEscape(std::string_view s) { return plainRun(s, 0) == s.size(); }

std::string writeJson(const Json& value) {
  std::string out;
  write(out, value);
  return out;
}

void JsonWriter::separate() {
  if (comma_) out_ += ',';
}

JsonWriter& JsonWriter::beginObject() {
  separate();
  out_ += '{';
  comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::endObject() {
  out_ += '}';
  comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  writeString(out_, name, comma_ ? ',' : '\0', ':');
  comma_ = false;  // the member's value follows
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view s) {
  writeString(out_, s, comma_ ? ',' : '\0');
  comma_ = true;
  return *this;
}

char* JsonWriter::writePlainKey(std::string_view name, size_t room) {
  // ,"name":
  const size_t at = out_.size();
  out_.resize(at + comma_ + name.size() + 3 + room);
  char* p = out_.data() + at;
  if (comma_) *p++ = ',';
  *p++ = '"';
  if (!name.empty()) std::memcpy(p, name.data(), name.size());
  p += name.size();
  *p++ = '"';
  *p++ = ':';
  return p;
}

JsonWriter& JsonWriter::plainKey(std::string_view name) {
  writePlainKey(name, 0);
  comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::plainMember(std::string_view name, std::string_view value) {
  char* p = writePlainKey(name, value.size() + 2);
  *p++ = '"';
  if (!value.empty()) std::memcpy(p, value.data(), value.size());
  p[value.size()] = '"';
  comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::integer(int64_t v) {
  separate();
  writeInteger(out_, v);
  comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::null() {
  separate();
  out_ += "null";
  comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(const Json& v) {
  separate();
  write(out_, v);
  comma_ = true;
  return *this;
}

void JsonObjectScanner::skipSpace() { pos_ = spaceEnd(s_, pos_); }

bool JsonObjectScanner::valueRead() {
  expectValue_ = false;
  comma_ = true;
  return true;
}

bool JsonObjectScanner::open() {
  if (failed_ || pos_ != 0 || depth_ != 0) return fail();
  skipSpace();
  expectValue_ = true;  // the outer object stands where a value goes
  return beginObject();
}

bool JsonObjectScanner::beginObject() {
  if (failed_ || !expectValue_ || depth_ > kMaxDepth) return fail();
  if (pos_ >= s_.size() || s_[pos_] != '{') return fail();
  ++pos_;
  ++depth_;
  expectValue_ = false;
  comma_ = false;
  return true;
}

bool JsonObjectScanner::next(std::string& key) {
  if (failed_ || expectValue_ || depth_ == 0) return fail();
  skipSpace();
  if (pos_ >= s_.size()) return fail();
  if (s_[pos_] == '}') {  // the object ends: it was the value of the level above
    ++pos_;
    --depth_;
    valueRead();
    return false;
  }
  if (comma_) {
    if (s_[pos_] != ',') return fail();
    ++pos_;
    skipSpace();
  }
  if (pos_ >= s_.size() || s_[pos_] != '"') return fail();
  key.clear();
  if (!Reader::stringAt(s_, pos_, key)) return fail();
  skipSpace();
  if (pos_ >= s_.size() || s_[pos_] != ':') return fail();
  ++pos_;
  skipSpace();
  expectValue_ = true;
  return true;
}

bool JsonObjectScanner::null() {
  if (failed_ || !expectValue_) return fail();
  if (s_.substr(pos_, 4) != "null") return false;
  pos_ += 4;
  return valueRead();
}

bool JsonObjectScanner::string(std::string& out) {
  if (failed_ || !expectValue_) return fail();
  if (pos_ >= s_.size() || s_[pos_] != '"') return fail();
  out.clear();
  if (!Reader::stringAt(s_, pos_, out)) return fail();
  return valueRead();
}

bool JsonObjectScanner::stringOrNull(std::string& out) {
  if (null()) {
    out.clear();
    return true;
  }
  return string(out);
}

bool JsonObjectScanner::integer(int64_t& out) {
  if (failed_ || !expectValue_) return fail();
  const auto digit = [&](size_t at) { return at < s_.size() && s_[at] >= '0' && s_[at] <= '9'; };
  const size_t start = pos_;
  size_t i = pos_;
  if (i < s_.size() && s_[i] == '-') ++i;
  if (!digit(i)) return fail();
  if (s_[i] == '0') ++i;
  else
    while (digit(i)) ++i;
  // Fractions and exponents are reals, and so is "-0".
  if (i < s_.size() && (s_[i] == '.' || s_[i] == 'e' || s_[i] == 'E')) return fail();
  if (i - start == 2 && s_[start] == '-' && s_[start + 1] == '0') return fail();
  const char* last = s_.data() + i;
  const auto r = std::from_chars(s_.data() + start, last, out);
  if (r.ec != std::errc() || r.ptr != last) return fail();  // beyond 64 bits
  pos_ = i;
  return valueRead();
}

bool JsonObjectScanner::boolean(bool& out) {
  if (failed_ || !expectValue_) return fail();
  if (s_.substr(pos_, 4) == "true") {
    out = true;
    pos_ += 4;
  } else if (s_.substr(pos_, 5) == "false") {
    out = false;
    pos_ += 5;
  } else {
    return fail();
  }
  return valueRead();
}

bool JsonObjectScanner::done() {
  if (failed_ || expectValue_ || depth_ != 0 || pos_ == 0) return fail();
  skipSpace();
  return pos_ == s_.size() || fail();
}

Result<JsonFields> JsonFields::of(const Json& value) {
  if (value.is_null()) return JsonFields(nullptr);
  if (!value.is_object()) return Error::make("json: value must be an object");
  return JsonFields(&value);
}

const Json* JsonFields::find(const char* key) const {
  if (!obj_) return nullptr;
  auto it = obj_->find(key);
  if (it == obj_->end() || it->is_null()) return nullptr;
  return &*it;
}

const Json* JsonFields::raw(const char* key) const { return find(key); }

Error JsonFields::string(const char* key, std::string& out) const {
  const Json* v = find(key);
  if (!v) return {};
  if (!v->is_string()) return typeError(key, "a string");
  out = v->get<std::string>();
  return {};
}

Error JsonFields::integer(const char* key, int64_t& out) const {
  const Json* v = find(key);
  if (!v) return {};
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    out = v->get<int64_t>();
    return {};
  }
  return typeError(key, "a 64-bit integer");
}

Error JsonFields::boolean(const char* key, bool& out) const {
  const Json* v = find(key);
  if (!v) return {};
  if (!v->is_boolean()) return typeError(key, "a boolean");
  out = v->get<bool>();
  return {};
}

Error JsonFields::stringMap(const char* key, std::vector<std::pair<std::string, std::string>>& out) const {
  const Json* v = find(key);
  if (!v) return {};
  if (!v->is_object()) return typeError(key, "an object of strings");
  std::vector<std::pair<std::string, std::string>> result;
  for (const auto& [k, member] : v->items()) {
    if (member.is_null()) result.emplace_back(k, std::string());
    else if (member.is_string()) result.emplace_back(k, member.get<std::string>());
    else return typeError(key, "an object of strings");
  }
  out = std::move(result);
  return {};
}

}  // namespace corvel
