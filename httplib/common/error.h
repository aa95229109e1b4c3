#pragma once
// Error values of the library: a text plus the errors it wraps. A wrapped error
// stays recognisable through is(), so a cancellation or a sentinel error keeps its
// identity however many layers of context are put around it.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "httplib/common/duration.h"

namespace corvel {

class Error {
 public:
  Error() = default;  // no error

  // A new error with its own identity.
  static Error make(std::string text);
  // "text" plus wrapped members; the members stay reachable through is().
  static Error wrap(std::string text, std::vector<Error> wrapped);
  // Every member's text, one per line; the members stay reachable through is().
  static Error join(std::vector<Error> errors);

  explicit operator bool() const { return node_ != nullptr; }
  const std::string& text() const;
  const std::vector<Error>& wrapped() const;

  // True when this error or one it wraps (at any depth) is `target` itself.
  bool is(const Error& target) const;
  bool operator==(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node {
    std::string text;
    std::vector<Error> wrapped;
  };
  std::shared_ptr<const Node> node_;
};

// One argument of errorf/formatText. "%s" takes a text, "%d" an integer, "%q" a text
// (quoted), "%w" an error (wrapped), "%v" any of them in its default form.
class FormatArg {
 public:
  FormatArg(std::string_view s) : v_(s) {}
  FormatArg(const std::string& s) : v_(std::string_view(s)) {}
  FormatArg(const char* s) : v_(std::string_view(s ? s : "")) {}
  FormatArg(long long n) : v_(static_cast<int64_t>(n)) {}
  FormatArg(int n) : v_(static_cast<int64_t>(n)) {}
  FormatArg(long n) : v_(static_cast<int64_t>(n)) {}
  FormatArg(unsigned n) : v_(static_cast<int64_t>(n)) {}
  FormatArg(unsigned long n) : v_(static_cast<uint64_t>(n)) {}
  FormatArg(unsigned long long n) : v_(static_cast<uint64_t>(n)) {}
  FormatArg(double d) : v_(d) {}
  FormatArg(bool b) : v_(b) {}
  FormatArg(Duration d) : v_(d) {}
  FormatArg(const Error& e) : v_(e) {}

  using Value = std::variant<std::string_view, int64_t, uint64_t, double, bool, Duration, Error>;
  const Value& value() const { return v_; }

 private:
  Value v_;
};

// Fills a format with the verbs above ("%%" is a percent sign). A verb without an
// argument or of the wrong kind writes "%!<verb>(...)" as a visible mistake.
std::string formatText(std::string_view format, const std::vector<FormatArg>& args);
Error errorfv(std::string_view format, const std::vector<FormatArg>& args);

template <class... A>
Error errorf(std::string_view format, A&&... args) {
  return errorfv(format, std::vector<FormatArg>{FormatArg(std::forward<A>(args))...});
}

// The text in double quotes with quotes, backslashes, control characters and
// invalid UTF-8 bytes escaped (the "%q" form).
std::string quote(std::string_view text);

// The error texts of a context that was cancelled or whose deadline passed.
const Error& canceledError();
const Error& deadlineExceededError();

}  // namespace corvel
