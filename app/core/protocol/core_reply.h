#pragma once
// CoreReply: what one core request gives back. Either the reply's value, or no
// value and the reason none came, so that a caller or a log line can tell a core
// that is slow from one that is gone or was never there. It reads like an
// optional JSON value, which is all the typed operations look at.
#include <QString>
#include <any>
#include <functional>
#include <optional>
#include <utility>

#include "app/core/protocol/core_protocol.h"

namespace qirvo::core {

enum class CoreNoReply {
  unknown,     // no reply; the source does not say why
  timedOut,    // the time-out passed first (of the request, its send or the wait for readiness)
  linkLost,    // the core's stdin broke, the process ended or the link was taken as lost
  notStarted,  // no process, or its start failed or was interrupted
  stopped,     // the process generation ended (stop, restart, shutdown) while the request waited
  undecodable, // a reply came, but its line or its data could not be read
};

QString describeNoReply(CoreNoReply why);

// What a request makes of its reply's data. It may run on a worker thread, so it
// uses nothing but its argument, and it gives a failure as part of its value
// rather than by throwing.
using CoreReplyDecoder = std::function<std::any(Json&&)>;

class CoreReply {
 public:
  // Implicit on purpose: a value, a reason or an optional value each is a reply.
  CoreReply(Json value) : value_(std::move(value)) {}
  CoreReply(CoreNoReply why) noexcept : why_(why) {}
  CoreReply(std::nullopt_t) noexcept {}
  CoreReply(std::optional<Json> value) : value_(std::move(value)) {}
  // A reply whose data the request's decoder turned into `decoded`; its JSON
  // value is null.
  static CoreReply decodedReply(std::any decoded) {
    CoreReply r{Json()};
    r.decoded_ = std::move(decoded);
    return r;
  }

  bool has_value() const { return value_.has_value(); }
  explicit operator bool() const { return value_.has_value(); }
  const Json& operator*() const& { return *value_; }
  Json&& operator*() && { return std::move(*value_); }
  const Json* operator->() const { return &*value_; }
  const Json& value() const { return value_.value(); }
  // Why there is no value; meaningless when there is one.
  CoreNoReply failure() const { return why_; }
  const std::optional<Json>& optional() const { return value_; }
  // What the request's decoder made of the data; none without a decoder.
  const std::any& decoded() const { return decoded_; }
  template <class T>
  const T* decodedAs() const {
    return std::any_cast<T>(&decoded_);
  }

 private:
  std::optional<Json> value_;
  std::any decoded_;
  CoreNoReply why_ = CoreNoReply::unknown;
};

}  // namespace qirvo::core
