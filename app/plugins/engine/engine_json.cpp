#include "app/plugins/engine/engine_json.h"

#include "app/config/utf8_sequence.h"

#include <string>
#include <unordered_set>

namespace qirvo::plugins::engine {
namespace {

using records::Json;
using Object = Json::object_t;

// Whole numbers of up to this many digits fit every integer type the library
// reads them as; longer ones (and any real) go to the library.
constexpr std::size_t kMaxFastDigits = 18;
// Objects up to this size are checked for a repeated key by a scan.
constexpr std::size_t kScannedKeys = 32;

using config::utf8SequenceLength;

bool isNumberChar(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// Every step answers false for anything it does not take itself; the caller
// then reads the whole text with the library.
class Reader {
 public:
  explicit Reader(std::string_view text) : t_(text) {}

  bool read(Json& out) { return value(out) && i_ == t_.size(); }

 private:
  bool value(Json& out) {
    if (i_ >= t_.size()) return false;
    switch (t_[i_]) {
      case '{': return object(out);
      case '[': return array(out);
      case '"': {
        std::string s;
        if (!text(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't': return literal("true", Json(true), out);
      case 'f': return literal("false", Json(false), out);
      case 'n': return literal("null", Json(nullptr), out);
      default: return number(out);
    }
  }

  bool literal(std::string_view word, Json value, Json& out) {
    if (t_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    out = std::move(value);
    return true;
  }

  // A text with escapes or control characters is read by the library.
  bool text(std::string& out) {
    const std::size_t start = i_ + 1;
    std::size_t j = start;
    while (j < t_.size()) {
      const auto c = static_cast<unsigned char>(t_[j]);
      if (c == '"') {
        out.assign(t_.data() + start, j - start);
        i_ = j + 1;
        return true;
      }
      if (c == '\\' || c < 0x20) return escapedText(out);
      if (c < 0x80) {
        ++j;
      } else if (const std::size_t len = utf8SequenceLength(t_, j)) {
        j += len;
      } else {
        return false;  // the library's error
      }
    }
    return false;
  }

  bool escapedText(std::string& out) {
    std::size_t j = i_ + 1;
    while (j < t_.size() && t_[j] != '"') j += t_[j] == '\\' ? 2 : 1;
    if (j >= t_.size()) return false;
    const std::string_view token = t_.substr(i_, j + 1 - i_);
    Json parsed = Json::parse(token, nullptr, false);
    if (!parsed.is_string()) return false;
    out = std::move(parsed.get_ref<std::string&>());
    i_ = j + 1;
    return true;
  }

  bool number(Json& out) {
    std::size_t j = i_;
    while (j < t_.size() && isNumberChar(t_[j])) ++j;
    const std::string_view token = t_.substr(i_, j - i_);
    const bool negative = !token.empty() && token[0] == '-';
    const std::string_view digits = token.substr(negative ? 1 : 0);
    bool plain = !digits.empty() && digits.size() <= kMaxFastDigits && (digits[0] != '0' || digits.size() == 1);
    std::uint64_t magnitude = 0;
    for (std::size_t k = 0; plain && k < digits.size(); ++k) {
      if (digits[k] < '0' || digits[k] > '9') plain = false;
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(digits[k] - '0');
    }
    if (plain) {
      // As the library reads them: a sign makes a signed integer, none an unsigned one.
      if (negative)
        out = -static_cast<std::int64_t>(magnitude);
      else
        out = magnitude;
    } else {
      if (token.empty()) return false;
      Json parsed = Json::parse(token, nullptr, false);
      if (parsed.is_discarded()) return false;
      out = std::move(parsed);
    }
    i_ = j;
    return true;
  }

  bool array(Json& out) {
    out = Json::array();
    auto& items = out.get_ref<Json::array_t&>();
    ++i_;
    if (i_ < t_.size() && t_[i_] == ']') {
      ++i_;
      return true;
    }
    for (;;) {
      items.emplace_back();
      if (!value(items.back())) return false;
      if (i_ >= t_.size()) return false;
      const char c = t_[i_++];
      if (c == ']') return true;
      if (c != ',') return false;
    }
  }

  bool object(Json& out) {
    out = Json::object();
    auto& members = static_cast<Object::Container&>(out.get_ref<Object&>());
    std::unordered_set<std::string> seen;  // only for large objects
    ++i_;
    if (i_ < t_.size() && t_[i_] == '}') {
      ++i_;
      return true;
    }
    for (;;) {
      if (i_ >= t_.size() || t_[i_] != '"') return false;
      std::string key;
      if (!text(key)) return false;
      if (i_ >= t_.size() || t_[i_++] != ':') return false;
      // A repeated key is the library's to settle.
      if (members.size() < kScannedKeys) {
        for (const auto& member : members)
          if (member.first == key) return false;
        if (members.size() + 1 == kScannedKeys)
          for (const auto& member : members) seen.insert(member.first);
      }
      if (members.size() >= kScannedKeys - 1 && !seen.insert(key).second) return false;
      Json v;
      if (!value(v)) return false;
      members.emplace_back(std::move(key), std::move(v));
      if (i_ >= t_.size()) return false;
      const char c = t_[i_++];
      if (c == '}') return true;
      if (c != ',') return false;
    }
  }

  std::string_view t_;
  std::size_t i_ = 0;
};

}  // namespace

Json parseEngineJson(std::string_view text) {
  Json out;
  if (Reader(text).read(out)) return out;
  return Json::parse(text);
}

}  // namespace qirvo::plugins::engine
