#pragma once
// The named channels between the host and the application: method channels (a
// call, one asynchronous reply: a value, an error with a code and message, or
// not-implemented) and event channels (listen, events, cancel). Messages are
// QVariants. Everything runs on the thread that owns the messenger (the UI thread).
//
// The host's handlers are written against this small interface; the in-process
// messenger of the platform layer takes its place once it exists.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace qirvo::host {

struct ChannelError {
  QString code;
  QString message;
  QVariant details;
  bool operator==(const ChannelError&) const = default;
};

class MethodResult {
 public:
  enum class Kind { success, error, notImplemented };
  static MethodResult success(QVariant value = {}) { return MethodResult(Kind::success, std::move(value), {}); }
  static MethodResult failure(ChannelError error) { return MethodResult(Kind::error, {}, std::move(error)); }
  static MethodResult notImplemented() { return MethodResult(Kind::notImplemented, {}, {}); }

  Kind kind() const { return kind_; }
  const QVariant& value() const { return value_; }
  const ChannelError& error() const { return error_; }

 private:
  MethodResult(Kind kind, QVariant value, ChannelError error)
      : kind_(kind), value_(std::move(value)), error_(std::move(error)) {}
  Kind kind_;
  QVariant value_;
  ChannelError error_;
};

struct MethodCall {
  QString method;
  QVariant arguments;  // invalid when the call carries none
};

using MethodReply = std::function<void(const MethodResult&)>;
using MethodCallHandler = std::function<void(const MethodCall&, MethodReply)>;
using EventSink = std::function<void(const QVariant&)>;

class StreamHandler {
 public:
  virtual ~StreamHandler() = default;
  virtual std::optional<ChannelError> onListen(const QVariant& arguments, EventSink sink) = 0;
  virtual std::optional<ChannelError> onCancel(const QVariant& arguments) = 0;
};

class HostMessenger : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  // Host side. A null handler removes the channel.
  void setMethodCallHandler(const QString& channel, MethodCallHandler handler);
  void setStreamHandler(const QString& channel, std::shared_ptr<StreamHandler> handler);

  // Application side. A call on a channel without a handler answers not-implemented.
  void invokeMethod(const QString& channel, const QString& method, const QVariant& arguments, MethodReply reply);
  std::optional<ChannelError> listen(const QString& channel, const QVariant& arguments, EventSink sink);
  std::optional<ChannelError> cancel(const QString& channel, const QVariant& arguments = {});

  // The channels that have a host side, in name order.
  QStringList channelNames() const;

 signals:
  void channelsChanged();

 private:
  std::map<QString, MethodCallHandler> methodHandlers_;
  std::map<QString, std::shared_ptr<StreamHandler>> streamHandlers_;
};

}  // namespace qirvo::host
