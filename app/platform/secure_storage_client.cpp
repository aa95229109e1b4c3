#include "app/platform/secure_storage_client.h"

namespace qirvo::platform {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

std::optional<std::string> optionalText(const QVariant& v) {
  if (v.isNull() || !v.isValid()) return std::nullopt;
  return v.toString().toStdString();
}

// A host argument in its text form; a missing one is "null".
QString argumentText(const QVariantMap& args, const char* name) {
  auto it = args.constFind(QString::fromUtf8(name));
  if (it == args.constEnd() || it->isNull() || !it->isValid()) return QStringLiteral("null");
  if (it->typeId() == QMetaType::Bool) return it->toBool() ? QStringLiteral("true") : QStringLiteral("false");
  return it->toString();
}

QVariantMap keyArgument(const std::string& key) { return {{QStringLiteral("key"), q(key)}}; }

}  // namespace

// Each call is started before the first suspension and nothing of `this` is used
// after it, so a call outlives the client that made it.

QCoro::Task<void> SecureStorageClient::write(std::string key, std::string value) const {
  QVariantMap args = keyArgument(key);
  args.insert(QStringLiteral("value"), q(value));
  auto call = channel_.invoke(QStringLiteral("write"), args);
  co_await std::move(call);
}

QCoro::Task<std::optional<std::string>> SecureStorageClient::read(std::string key) const {
  auto call = channel_.invoke(QStringLiteral("read"), keyArgument(key));
  co_return optionalText(co_await std::move(call));
}

QCoro::Task<bool> SecureStorageClient::contains(std::string key) const {
  auto call = channel_.invoke(QStringLiteral("contains"), keyArgument(key));
  const QVariant v = co_await std::move(call);
  co_return v.isValid() && !v.isNull() && v.toBool();
}

QCoro::Task<void> SecureStorageClient::deleteKey(std::string key) const {
  auto call = channel_.invoke(QStringLiteral("delete"), keyArgument(key));
  co_await std::move(call);
}

QCoro::Task<void> SecureStorageClient::deleteAll() const {
  auto call = channel_.invoke(QStringLiteral("deleteAll"));
  co_await std::move(call);
}

QCoro::Task<std::map<std::string, std::string>> SecureStorageClient::readAll() const {
  auto call = channel_.invoke(QStringLiteral("readAll"));
  const QVariantMap map = (co_await std::move(call)).toMap();
  std::map<std::string, std::string> out;
  for (auto it = map.constBegin(); it != map.constEnd(); ++it) out[it.key().toStdString()] = it->toString().toStdString();
  co_return out;
}

QCoro::Task<bool> SecureStorageClient::needsRepair() const {
  auto call = channel_.invoke(QStringLiteral("needsRepair"));
  const QVariant v = co_await std::move(call);
  co_return v.isValid() && !v.isNull() && v.toBool();
}

QCoro::Task<std::optional<std::string>> SecureStorageClient::repair() const {
  auto call = channel_.invoke(QStringLiteral("repair"));
  co_return optionalText(co_await std::move(call));
}

void SecureStorageClient::setHostCallHandlers(SecureStorageHostCalls handlers) {
  hostCallsServed_ = true;
  channel_.setMethodCallHandler([handlers = std::move(handlers)](const MethodCall& call, MethodReply reply) {
    const QVariantMap args =
        call.arguments.typeId() == QMetaType::QVariantMap ? call.arguments.toMap() : QVariantMap{};
    if (call.method == QLatin1String("logAutoRepaired")) {
      if (handlers.autoRepaired) handlers.autoRepaired({argumentText(args, "reason"), argumentText(args, "archived")});
    } else if (call.method == QLatin1String("logSlowOperation")) {
      if (handlers.slowOperation)
        handlers.slowOperation({argumentText(args, "method"), argumentText(args, "stage"),
                                argumentText(args, "durationMs"), argumentText(args, "thresholdMs"),
                                argumentText(args, "failed")});
    }
    reply.success();
  });
}

}  // namespace qirvo::platform
