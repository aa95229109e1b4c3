/*
 * Subscribes to connectivity changes and passes each one to the owner's callback, which runs as a
 * guarded task. Errors from the channel and exceptions thrown by the callback itself meet in
 * failed(), which logs them and reports them to the crash manager if there is one. The
 * subscription lasts from initState to dispose.
 */
#include "app/network/connectivity/connectivity_listener.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <typeinfo>

#include "app/shell/crash/crash_manager.h"
#include "app/shell/logging/app_logger.h"
#include "app/state/async/spawn_guarded.h"

namespace qirvo::network {

namespace {

const QString kTag = QStringLiteral("CONNECTIVITY");

// Maps and lists become compact JSON, other values their plain string, and a missing value the
// word "null".
QString detailsText(const QVariant& details) {
  if (details.isNull() || !details.isValid()) return QStringLiteral("null");
  const QJsonValue json = QJsonValue::fromVariant(details);
  if (json.isObject()) return QString::fromUtf8(QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact));
  if (json.isArray()) return QString::fromUtf8(QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact));
  return details.toString();
}

}  // namespace

QString describeConnectivityError(const platform::ChannelError& error) {
  return QStringLiteral("type=ChannelError, code=") + error.code + QStringLiteral(", message=") + error.message +
         QStringLiteral(", details=") + detailsText(error.details);
}

QString describeConnectivityError(const std::exception& error) {
  // typeid on the reference names the thrown type, not std::exception; the spelling of the name
  // depends on the compiler.
  return QStringLiteral("type=") + QString::fromLatin1(typeid(error).name()) + QStringLiteral(", error=") +
         QString::fromUtf8(error.what());
}

ConnectivityListener::ConnectivityListener(std::shared_ptr<ConnectivityClient> client, Callback onConnectivityChanged,
                                           shell::CrashManager* crashManager)
    : client_(std::move(client)), onConnectivityChanged_(std::move(onConnectivityChanged)), crashManager_(crashManager) {}

// The subscription's callbacks capture this, so it has to end before the members go.
ConnectivityListener::~ConnectivityListener() { dispose(); }

void ConnectivityListener::initState() {
  // A second call while subscribed does nothing; after dispose() the listener can be started
  // again.
  if (subscription_ || !client_) return;
  subscription_.emplace(client_->listen(
      {.changed = [this](const ConnectionKinds& kinds) { deliver(kinds); },
       .failed =
           [this](const platform::ChannelError& error) {
             // The long description goes to the log, the shorter channel text to the crash report.
             failed(describeConnectivityError(error), platform::describeChannelError(error));
           }}));
}

void ConnectivityListener::dispose() { subscription_.reset(); }

void ConnectivityListener::deliver(const ConnectionKinds& kinds) {
  if (!onConnectivityChanged_) return;
  try {
    // The catch below sees only what is thrown before the callback hands back its task; what fails
    // later inside the task is left to spawnGuarded.
    async::spawnGuarded(onConnectivityChanged_(kinds), "onConnectivityChanged");
  } catch (const std::exception& e) {
    failed(describeConnectivityError(e), QString::fromUtf8(e.what()));
  }
}

void ConnectivityListener::failed(const QString& description, const QString& errorText) {
  shell::AppLogger::logWarning(kTag, QStringLiteral("Network listener failed | platform=") + QStringLiteral("macOS") +
                                         QStringLiteral(", ") + description);
  // The crash manager is optional and not owned, so it must outlive the listener.
  if (crashManager_)
    crashManager_->recordError(errorText, QString::fromLatin1(kConnectivityPluginSource), {},
                               QString::fromLatin1(kNetworkListenerContext));
}

}  // namespace qirvo::network
