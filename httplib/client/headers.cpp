#include "httplib/client/headers.h"

#include <algorithm>
#include <cstring>

namespace corvel {
namespace {

constexpr bool isTokenChar(unsigned char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

// The same as a table, for the names of every response line.
constexpr auto kTokenChars = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = isTokenChar(static_cast<unsigned char>(c));
  return t;
}();

}  // namespace

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s)
    if (!kTokenChars[static_cast<unsigned char>(c)]) return false;
  return true;
}

std::string canonicalHeaderKey(std::string_view name) {
  std::string out(name);
  if (!isToken(name)) return out;
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

bool validHeaderValue(std::string_view value) {
  for (const char c : value)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

void ResponseHeaders::clear() {
  text_.clear();
  lines_.clear();
}

void ResponseHeaders::add(std::string_view n, std::string_view v) {
  if (text_.capacity() < 512) text_.reserve(512);
  if (lines_.capacity() < 16) lines_.reserve(16);
  Line line{text_.size(), n.size(), 0, v.size()};
  // The name in its canonical form and the value, in one pass over the name; a
  // name that turns out not to be a token is put back as it came.
  text_.resize(text_.size() + n.size() + v.size());
  char* p = text_.data() + line.nameAt;
  bool token = !n.empty(), upper = true;
  for (size_t i = 0; i < n.size(); ++i) {
    char c = n[i];
    token &= kTokenChars[static_cast<unsigned char>(c)];
    if (upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    p[i] = c;
    upper = c == '-';
  }
  if (!token && !n.empty()) std::memcpy(p, n.data(), n.size());
  line.valueAt = line.nameAt + n.size();
  if (!v.empty()) std::memcpy(p + n.size(), v.data(), v.size());
  lines_.push_back(line);
}

bool ResponseHeaders::continueLast(std::string_view more) {
  if (lines_.empty()) return false;
  Line& last = lines_.back();
  // The last line's value ends the buffer: it grows in place.
  text_ += ' ';
  text_.append(more);
  last.valueSize = text_.size() - last.valueAt;
  return true;
}

size_t ResponseHeaders::count(std::string_view n) const {
  size_t c = 0;
  for (const Line& l : lines_)
    if (name(l) == n) ++c;
  return c;
}

std::optional<std::string_view> ResponseHeaders::first(std::string_view n) const {
  for (const Line& l : lines_)
    if (name(l) == n) return value(l);
  return std::nullopt;
}

void ResponseHeaders::erase(std::string_view n) {
  std::erase_if(lines_, [&](const Line& l) { return name(l) == n; });
}

std::span<uint32_t> ResponseHeaders::sortedLines(std::array<uint32_t, kFewLines>& few,
                                                std::vector<uint32_t>& many) const {
  const char* const text = text_.data();
  const auto before = [&](uint32_t a, uint32_t b) {
    const Line& x = lines_[a];
    const Line& y = lines_[b];
    // Names mostly differ in their first byte (compared unsigned, as the texts are).
    if (x.nameSize != 0 && y.nameSize != 0 && text[x.nameAt] != text[y.nameAt])
      return static_cast<unsigned char>(text[x.nameAt]) < static_cast<unsigned char>(text[y.nameAt]);
    return std::string_view(text + x.nameAt, x.nameSize) < std::string_view(text + y.nameAt, y.nameSize);
  };
  if (lines_.size() > kFewLines) {
    many.resize(lines_.size());
    for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<uint32_t>(i);
    std::stable_sort(many.begin(), many.end(), before);
    return many;
  }
  // A response's few lines sort in place, without the merge sort's buffer.
  const std::span<uint32_t> order(few.data(), lines_.size());
  for (size_t i = 0; i < order.size(); ++i) {
    const auto line = static_cast<uint32_t>(i);
    size_t j = i;
    for (; j > 0 && before(line, order[j - 1]); --j) order[j] = order[j - 1];
    order[j] = line;
  }
  return order;
}

std::map<std::string, std::string> joinHeaderValues(const ResponseHeaders& headers) {
  std::map<std::string, std::string> out;
  headers.forEachJoined([&](std::string_view n, std::string_view v) { out.emplace(n, v); });
  return out;
}

}  // namespace corvel
