#include "app/platform/messenger_channels.h"

#include "app/state/async/completer.h"

namespace qirvo::platform {

QCoro::Task<QVariant> MethodChannel::invoke(const QString& method, const QVariant& arguments) const {
  // Copies: the channel handle may be gone by the time the reply comes.
  const QString channel = name_;
  const QString methodName = method;
  if (!messenger_)
    throw ChannelException({QStringLiteral("no_reply"), QStringLiteral("The messenger of %1 is gone").arg(channel), {}});
  async::Completer<MethodResult> reply;
  messenger_->invokeMethod(side_, channel, methodName, arguments,
                           [reply](const MethodResult& result) mutable { reply.complete(result); });
  const MethodResult result = co_await reply.future();
  switch (result.kind()) {
    case MethodResult::Kind::Success:
      co_return result.value();
    case MethodResult::Kind::Error:
      throw ChannelException(result.error());
    case MethodResult::Kind::NotImplemented:
      break;
  }
  throw NotImplementedException(channel, methodName);
}

}  // namespace qirvo::platform
