#include "host/lib/plugins/host_plugins.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInformation>
#include <QSaveFile>
#include <QStandardPaths>

#include "app/shell/settings/shared_settings.h"
#include "host/lib/startup/macos_startup_diagnostics.h"

namespace qirvo::host {

namespace {

MethodResult textOrError(const QString& path) {
  if (path.isEmpty()) return MethodResult::success();
  return MethodResult::success(path);
}

}  // namespace

void registerPathProviderPlugin(PluginRegistrar& registrar) {
  registrar.channels.setMethodCallHandler(QString::fromLatin1(kPathProviderChannel), [](const MethodCall& call,
                                                                                          MethodReply reply) {
    if (call.method == QStringLiteral("getApplicationSupportDirectory"))
      return reply.reply(textOrError(platform::applicationSupportDirectory()));
    if (call.method == QStringLiteral("getApplicationDocumentsDirectory"))
      return reply.reply(textOrError(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)));
    if (call.method == QStringLiteral("getTemporaryDirectory")) return reply.reply(textOrError(QDir::tempPath()));
    if (call.method == QStringLiteral("getDownloadsDirectory"))
      return reply.reply(textOrError(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)));
    if (call.method == QStringLiteral("getApplicationCacheDirectory"))
      return reply.reply(textOrError(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)));
    reply.reply(MethodResult::notImplemented());
  });
}

void registerPackageInfoPlugin(PluginRegistrar& registrar) {
  registrar.channels.setMethodCallHandler(QString::fromLatin1(kPackageInfoChannel), [](const MethodCall& call,
                                                                                         MethodReply reply) {
    if (call.method != QStringLiteral("getAll")) return reply.reply(MethodResult::notImplemented());
    const BundleInfo bundle = BundleInfo::current();
    reply.reply(MethodResult::success(QVariantMap{
        {QStringLiteral("appName"), QStringLiteral("QirvoVPN")},
        {QStringLiteral("packageName"), QStringLiteral("org.qirvo.vpn")},
        {QStringLiteral("version"), bundle.shortVersion.toString()},
        {QStringLiteral("buildNumber"), bundle.buildVersion.toString()},
        // Unsigned builds: the platform has no signature to report.
        {QStringLiteral("buildSignature"), QString()},
    }));
  });
}

QVariantMap PreferenceFile::readAll() const {
  QFile file(path_);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
  return doc.isObject() ? doc.object().toVariantMap() : QVariantMap{};
}

bool PreferenceFile::writeAll(const QVariantMap& values) const {
  if (!QDir().mkpath(QFileInfo(path_).absolutePath())) return false;
  QSaveFile file(path_);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(QJsonDocument(QJsonObject::fromVariantMap(values)).toJson(QJsonDocument::Compact));
  return file.commit();
}

void handlePreferenceStoreCall(const PreferenceFile& file, const MethodCall& call, const MethodReply& reply) {
  const QVariantMap args = call.arguments.toMap();
  const QString key = args.value(QStringLiteral("key")).toString();
  auto failure = [&] {
    reply.reply(MethodResult::error(
        {QStringLiteral("PreferenceStoreError"), QStringLiteral("Cannot write ") + file.path(), {}}));
  };
  if (call.method == QStringLiteral("getAll")) return reply.reply(MethodResult::success(file.readAll()));
  if (call.method == QStringLiteral("set")) {
    if (key.isEmpty() || !args.contains(QStringLiteral("value")))
      return reply.reply(MethodResult::error({QStringLiteral("InvalidArguments"), QStringLiteral("key and value required"), {}}));
    QVariantMap all = file.readAll();
    all.insert(key, args.value(QStringLiteral("value")));
    return file.writeAll(all) ? reply.reply(MethodResult::success(true)) : failure();
  }
  if (call.method == QStringLiteral("remove")) {
    QVariantMap all = file.readAll();
    all.remove(key);
    return file.writeAll(all) ? reply.reply(MethodResult::success(true)) : failure();
  }
  if (call.method == QStringLiteral("clear")) return file.writeAll({}) ? reply.reply(MethodResult::success(true)) : failure();
  reply.reply(MethodResult::notImplemented());
}

void registerPreferenceStorePlugin(PluginRegistrar& registrar) {
  const PreferenceFile file(QDir(platform::applicationSupportDirectory()).filePath(QStringLiteral("shared_preferences.json")));
  registrar.channels.setMethodCallHandler(
      QString::fromLatin1(kPreferenceStoreChannel),
      [file](const MethodCall& call, MethodReply reply) { handlePreferenceStoreCall(file, call, reply); });
}

namespace {

QStringList connectivityNow() {
  auto* info = QNetworkInformation::instance();
  if (!info) return {QStringLiteral("other")};
  if (info->reachability() == QNetworkInformation::Reachability::Disconnected) return {QStringLiteral("none")};
  switch (info->transportMedium()) {
    case QNetworkInformation::TransportMedium::Ethernet: return {QStringLiteral("ethernet")};
    case QNetworkInformation::TransportMedium::WiFi: return {QStringLiteral("wifi")};
    case QNetworkInformation::TransportMedium::Cellular: return {QStringLiteral("mobile")};
    case QNetworkInformation::TransportMedium::Bluetooth: return {QStringLiteral("bluetooth")};
    default: return {QStringLiteral("other")};
  }
}

}  // namespace

ConnectivityStreamHandler::ConnectivityStreamHandler(std::function<QStringList()> read) : read_(std::move(read)) {}

std::optional<ChannelError> ConnectivityStreamHandler::onListen(const QVariant&, EventSink sink) {
  sink_ = sink;
  lastSent_ = read_();
  sink.success(*lastSent_);
  return std::nullopt;
}

std::optional<ChannelError> ConnectivityStreamHandler::onCancel(const QVariant&) {
  sink_.reset();
  lastSent_.reset();
  return std::nullopt;
}

void ConnectivityStreamHandler::changed() {
  if (!sink_) return;
  QStringList now = read_();
  if (lastSent_ && *lastSent_ == now) return;
  lastSent_ = now;
  sink_->success(now);
}

void registerConnectivityPlugin(PluginRegistrar& registrar) {
  // Without a backend (no NetworkManager here) the answer is "other", as the
  // toolkit's plugin gives when it cannot tell.
  if (!QNetworkInformation::instance()) QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
  registrar.channels.setMethodCallHandler(QString::fromLatin1(kConnectivityChannel),
                                           [](const MethodCall& call, MethodReply reply) {
                                             if (call.method == QStringLiteral("check"))
                                               return reply.reply(MethodResult::success(connectivityNow()));
                                             reply.reply(MethodResult::notImplemented());
                                           });
  auto handler = std::make_shared<ConnectivityStreamHandler>(connectivityNow);
  if (auto* info = QNetworkInformation::instance()) {
    const std::weak_ptr<ConnectivityStreamHandler> weak = handler;
    auto changed = [weak] {
      if (auto h = weak.lock()) h->changed();
    };
    QObject::connect(info, &QNetworkInformation::reachabilityChanged, info, changed);
    QObject::connect(info, &QNetworkInformation::transportMediumChanged, info, changed);
  }
  registrar.channels.setStreamHandler(QString::fromLatin1(kConnectivityStatusChannel), handler);
}

}  // namespace qirvo::host
