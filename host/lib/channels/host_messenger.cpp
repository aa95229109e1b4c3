#include "host/lib/channels/host_messenger.h"

#include <set>

namespace qirvo::host {

void HostMessenger::setMethodCallHandler(const QString& channel, MethodCallHandler handler) {
  if (handler)
    methodHandlers_[channel] = std::move(handler);
  else
    methodHandlers_.erase(channel);
  emit channelsChanged();
}

void HostMessenger::setStreamHandler(const QString& channel, std::shared_ptr<StreamHandler> handler) {
  if (handler)
    streamHandlers_[channel] = std::move(handler);
  else
    streamHandlers_.erase(channel);
  emit channelsChanged();
}

void HostMessenger::invokeMethod(const QString& channel, const QString& method, const QVariant& arguments,
                                 MethodReply reply) {
  auto it = methodHandlers_.find(channel);
  if (it == methodHandlers_.end()) {
    if (reply) reply(MethodResult::notImplemented());
    return;
  }
  // A handler replies once; a second reply is a handler fault and is dropped.
  auto replied = std::make_shared<bool>(false);
  it->second(MethodCall{method, arguments}, [replied, reply = std::move(reply)](const MethodResult& result) {
    if (*replied) return;
    *replied = true;
    if (reply) reply(result);
  });
}

std::optional<ChannelError> HostMessenger::listen(const QString& channel, const QVariant& arguments, EventSink sink) {
  auto it = streamHandlers_.find(channel);
  if (it == streamHandlers_.end())
    return ChannelError{QStringLiteral("error"), QStringLiteral("No stream handler for ") + channel, {}};
  return it->second->onListen(arguments, std::move(sink));
}

std::optional<ChannelError> HostMessenger::cancel(const QString& channel, const QVariant& arguments) {
  auto it = streamHandlers_.find(channel);
  if (it == streamHandlers_.end()) return std::nullopt;
  return it->second->onCancel(arguments);
}

QStringList HostMessenger::channelNames() const {
  std::set<QString> names;
  for (const auto& [name, handler] : methodHandlers_) names.insert(name);
  for (const auto& [name, handler] : streamHandlers_) names.insert(name);
  QStringList out;
  for (const auto& name : names) out << name;
  return out;
}

}  // namespace qirvo::host
