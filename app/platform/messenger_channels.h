#pragma once
// Named channel handles over a Messenger, one per channel and side:
//
//   MethodChannel storage(messenger, MessengerSide::App, "org.qirvo.vpn/secure_storage");
//   QVariant v = co_await storage.invoke("read", QVariantMap{{"key", key}});
//
//   EventChannel network(messenger, "org.qirvo.vpn/network");
//   network.setStreamHandler(handler);                       // host
//   auto sub = network.listen({.onEvent = [](const QVariant&) { ... }});  // app
#include "app/platform/messenger.h"

#include <QCoroTask>
#include <QPointer>

namespace qirvo::platform {

class MethodChannel {
 public:
  MethodChannel(Messenger& messenger, MessengerSide side, QString name)
      : messenger_(&messenger), side_(side), name_(std::move(name)) {}

  const QString& name() const { return name_; }
  MessengerSide side() const { return side_; }

  // Handles the other side's calls on this channel; empty removes the handler.
  void setMethodCallHandler(MethodCallHandler handler) const {
    if (messenger_) messenger_->setMethodCallHandler(side_, name_, std::move(handler));
  }
  // Calls the other side; onReply (optional) gets the result on the UI thread.
  void invokeMethod(const QString& method, const QVariant& arguments = {}, ReplyCallback onReply = {}) const {
    if (messenger_) messenger_->invokeMethod(side_, name_, method, arguments, std::move(onReply));
  }
  // Calls the other side and awaits the value. Throws ChannelException for a channel
  // error (code "no_reply" once the messenger is gone) and NotImplementedException
  // when nothing on the other side implements it.
  QCoro::Task<QVariant> invoke(const QString& method, const QVariant& arguments = {}) const;

 private:
  QPointer<Messenger> messenger_;
  MessengerSide side_;
  QString name_;
};

class EventChannel {
 public:
  EventChannel(Messenger& messenger, QString name) : messenger_(&messenger), name_(std::move(name)) {}

  const QString& name() const { return name_; }
  // Host side.
  void setStreamHandler(std::shared_ptr<StreamHandler> handler) const {
    messenger_->setStreamHandler(name_, std::move(handler));
  }
  // Application side.
  EventSubscription listen(EventCallbacks callbacks, const QVariant& arguments = {}) const {
    return messenger_->listen(name_, arguments, std::move(callbacks));
  }

 private:
  Messenger* messenger_;
  QString name_;
};

}  // namespace qirvo::platform
