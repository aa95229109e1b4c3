#pragma once
// HTTP header names and values as the client handles them.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvel {

// "content-type" -> "Content-Type": first letter and each letter after a hyphen
// upper case, the rest lower case. A name that is not a token stays as it is.
std::string canonicalHeaderKey(std::string_view name);
bool isToken(std::string_view s);
// Values must not hold CR, LF or NUL: they could split or end the header.
bool validHeaderValue(std::string_view value);
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// Request headers by canonical name, one value each.
using RequestHeaders = std::map<std::string, std::string>;
// The header lines of one response in arrival order, names canonical. The texts
// share one buffer: a response's headers cost a few allocations, not several
// per line.
class ResponseHeaders {
 public:
  void clear();
  // A line as received: the name is stored in its canonical form.
  void add(std::string_view name, std::string_view value);
  // Continues the value of the line added last (a folded line); false when
  // there is none.
  bool continueLast(std::string_view more);
  bool empty() const { return lines_.empty(); }
  size_t count(std::string_view name) const;
  // The first value of the header; none when absent.
  std::optional<std::string_view> first(std::string_view name) const;
  void erase(std::string_view name);
  // The names and values held side by side (with those of erased lines): for a
  // check of all of them at once.
  std::string_view allText() const { return text_; }

  // Each header once, in ascending byte order of the names, with its values
  // joined by ", " in arrival order.
  template <class Fn>
  void forEachJoined(Fn&& fn) const {
    std::string joined;
    std::array<uint32_t, kFewLines> few;
    std::vector<uint32_t> many;
    const std::span<uint32_t> order = sortedLines(few, many);
    for (size_t i = 0; i < order.size();) {
      const std::string_view n = name(lines_[order[i]]);
      size_t end = i + 1;
      while (end < order.size() && name(lines_[order[end]]) == n) ++end;
      if (end == i + 1) {
        fn(n, value(lines_[order[i]]));
      } else {
        joined.clear();
        for (size_t k = i; k < end; ++k) {
          if (k > i) joined += ", ";
          joined += value(lines_[order[k]]);
        }
        fn(n, std::string_view(joined));
      }
      i = end;
    }
  }

 private:
  struct Line {
    size_t nameAt, nameSize, valueAt, valueSize;
  };
  std::string_view name(const Line& l) const { return std::string_view(text_).substr(l.nameAt, l.nameSize); }
  std::string_view value(const Line& l) const { return std::string_view(text_).substr(l.valueAt, l.valueSize); }
  // The lines' positions ordered by name, lines of one name in arrival order:
  // in `few` when they fit, else in `many`.
  static constexpr size_t kFewLines = 24;
  std::span<uint32_t> sortedLines(std::array<uint32_t, kFewLines>& few, std::vector<uint32_t>& many) const;

  std::string text_;
  std::vector<Line> lines_;
};

// Each header with its values joined by ", ".
std::map<std::string, std::string> joinHeaderValues(const ResponseHeaders& headers);

}  // namespace corvel
