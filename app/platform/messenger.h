#pragma once
// The in-process messenger between the application and the host program: named
// method channels (a call with a QVariant argument and one asynchronous reply) and
// named event channels (a stream of events the host sends while the application
// listens). Every host channel runs on it; MethodChannel and EventChannel
// (messenger_channels.h) are the handles code normally uses.
//
// Threads: a Messenger lives on the UI thread. Handlers, stream handlers' listen and
// cancel, reply callbacks and event callbacks all run there, one posted turn after
// the call that caused them and in the order they were posted. A MethodReply or an
// EventSink may be used from any thread (the host's storage queue answers from its
// worker); what it sends is delivered on the UI thread.
#include <QObject>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <typeindex>

namespace qirvo::platform {

// Which end of a channel: the application calls the host and the host calls back.
enum class MessengerSide { App, Host };

struct ChannelError {
  QString code;
  QString message;
  QVariant details;  // invalid (null) when there are none
};

// Text form for logs: "ChannelError(code, message, details)", details as JSON.
QString describeChannelError(const ChannelError& error);

class MethodResult {
 public:
  enum class Kind { Success, Error, NotImplemented };

  static MethodResult success(QVariant value = {}) { return MethodResult(Kind::Success, std::move(value), {}); }
  static MethodResult error(ChannelError error) { return MethodResult(Kind::Error, {}, std::move(error)); }
  static MethodResult notImplemented() { return MethodResult(Kind::NotImplemented, {}, {}); }

  Kind kind() const { return kind_; }
  bool isSuccess() const { return kind_ == Kind::Success; }
  const QVariant& value() const { return value_; }
  const ChannelError& error() const { return error_; }

 private:
  MethodResult(Kind k, QVariant v, ChannelError e) : kind_(k), value_(std::move(v)), error_(std::move(e)) {}
  Kind kind_;
  QVariant value_;
  ChannelError error_;
};

struct MethodCall {
  QString method;
  QVariant arguments;  // invalid (null) when the caller gave none
};

// A channel error reply, as MethodChannel::invoke throws it.
class ChannelException : public std::runtime_error {
 public:
  explicit ChannelException(ChannelError error);
  const ChannelError& error() const { return error_; }
  const QString& code() const { return error_.code; }

 private:
  ChannelError error_;
};

// The other side has no handler for the channel or answered "not implemented".
class NotImplementedException : public std::runtime_error {
 public:
  NotImplementedException(const QString& channel, const QString& method);
};

namespace detail {
struct MessengerCore;
struct ReplyState;
struct SinkState;
}  // namespace detail

// The answer to one call, handed to the handler. Copyable; the first answer counts
// and later ones are ignored. A call whose every MethodReply copy is dropped
// unanswered gets the error "no_reply", so the caller never waits forever.
class MethodReply {
 public:
  void success(const QVariant& value = {}) const { reply(MethodResult::success(value)); }
  void error(const QString& code, const QString& message, const QVariant& details = {}) const {
    reply(MethodResult::error({code, message, details}));
  }
  void notImplemented() const { reply(MethodResult::notImplemented()); }
  void reply(MethodResult result) const;
  bool isAnswered() const;

 private:
  friend class Messenger;
  explicit MethodReply(std::shared_ptr<detail::ReplyState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ReplyState> state_;
};

using MethodCallHandler = std::function<void(const MethodCall& call, MethodReply reply)>;
using ReplyCallback = std::function<void(const MethodResult& result)>;

// Where a stream handler sends its events. Copyable, any thread. Once the stream has
// ended or the application cancelled (or listened anew), it sends nothing more.
class EventSink {
 public:
  void success(const QVariant& event) const;
  void error(const QString& code, const QString& message, const QVariant& details = {}) const;
  void endOfStream() const;

 private:
  friend class Messenger;
  explicit EventSink(std::shared_ptr<detail::SinkState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::SinkState> state_;
};

// The host side of an event channel.
class StreamHandler {
 public:
  virtual ~StreamHandler();
  // The application starts listening; an error refuses it (the listener gets it as
  // an error event).
  virtual std::optional<ChannelError> onListen(const QVariant& arguments, EventSink sink) = 0;
  // The application stopped listening.
  virtual std::optional<ChannelError> onCancel(const QVariant& arguments) = 0;
};

// The application side of an event channel.
struct EventCallbacks {
  std::function<void(const QVariant& event)> onEvent;
  std::function<void(const ChannelError& error)> onError;  // the stream goes on
  std::function<void()> onDone;                            // the stream ended
};

class Messenger;

// One listen. Destroying it (or cancel()) stops listening; no callback runs after.
class EventSubscription {
 public:
  EventSubscription() = default;
  EventSubscription(EventSubscription&& other) noexcept;
  EventSubscription& operator=(EventSubscription&& other) noexcept;
  EventSubscription(const EventSubscription&) = delete;
  EventSubscription& operator=(const EventSubscription&) = delete;
  ~EventSubscription();

  void cancel();
  // Listening and the stream has not ended.
  bool isActive() const;

 private:
  friend class Messenger;
  EventSubscription(std::weak_ptr<detail::MessengerCore> core, QString channel, std::uint64_t id)
      : core_(std::move(core)), channel_(std::move(channel)), id_(id) {}
  std::weak_ptr<detail::MessengerCore> core_;
  QString channel_;
  std::uint64_t id_ = 0;
};

class Messenger : public QObject {
 public:
  explicit Messenger(QObject* parent = nullptr);
  ~Messenger() override;

  // Handles the calls that the other side makes on `channel`; an empty handler
  // removes it. `side` is the side that handles.
  void setMethodCallHandler(MessengerSide side, const QString& channel, MethodCallHandler handler);
  // Calls `method` on the other side's handler of `channel`. onReply gets exactly one
  // result on the UI thread: the answer, or "not implemented" when there is no handler.
  void invokeMethod(MessengerSide caller, const QString& channel, const QString& method, const QVariant& arguments,
                    ReplyCallback onReply = {});

  // Host side of an event channel; nullptr removes it.
  void setStreamHandler(const QString& channel, std::shared_ptr<StreamHandler> handler);
  // Application side: starts listening. One listener per channel, as with a broadcast
  // stream on the host: a new listen replaces the previous one (the handler sees a
  // cancel, then the new listen). Listening where no stream handler is set gives
  // one error event with the code "no_stream_handler".
  EventSubscription listen(const QString& channel, const QVariant& arguments, EventCallbacks callbacks);

  // The one object of type T kept with this messenger, made as T(*this) on first
  // use: the typed client of a channel and what its users share live here, so
  // every user of the messenger finds the same one. It lives until the messenger
  // goes, or longer while someone holds it. UI thread only.
  template <class T>
  std::shared_ptr<T> attachment() {
    std::shared_ptr<void>& slot = attachments_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>(*this);
    return std::static_pointer_cast<T>(slot);
  }

 private:
  void post(std::function<void()> fn);
  void dispatchCall(MessengerSide caller, QString channel, MethodCall call, ReplyCallback onReply);
  void dispatchListen(QString channel, std::uint64_t id, QVariant arguments);

  std::shared_ptr<detail::MessengerCore> core_;
  std::map<std::type_index, std::shared_ptr<void>> attachments_;
};

}  // namespace qirvo::platform
