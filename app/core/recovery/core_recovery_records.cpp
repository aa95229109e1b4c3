/*
 * Puts recovery records and errors into words and judges a runtime snapshot. A snapshot is a copy,
 * so its verdict stays that of the moment it was captured. Errors with a known text get their own
 * wording before the general one is tried.
 */
#include "app/core/recovery/core_recovery_records.h"

#include <QStringList>

#include "app/core/protocol/core_client.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/state/provider/state_error.h"

namespace qirvo::core {

namespace {

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

template <class E>
QString nameText(E value) {
  const std::string_view name = enums::enumName(value);
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

}  // namespace

CoreRuntimeSnapshot CoreRuntimeSnapshot::capture(const state::AppState& app, bool coreSetupInProgress) {
  // The values go to the fields by position; three of them are bools, so a swapped pair would
  // still compile.
  return {app.coreStatus, app.vpnPhase, app.isInit, app.isUserDisconnected, coreSetupInProgress};
}

bool CoreRuntimeSnapshot::coreLooksHealthy() const {
  return coreStatus == CoreStatus::connected && isInit && !isUserDisconnected && !coreSetupInProgress;
}

QString CoreRuntimeSnapshot::toMapText() const {
  return QStringLiteral("{coreStatus: %1, vpnPhase: %2, isInit: %3, isUserDisconnected: %4, coreSetupInProgress: %5}")
      .arg(nameText(coreStatus), nameText(vpnPhase), boolText(isInit), boolText(isUserDisconnected),
           boolText(coreSetupInProgress));
}

QString recoveryUserMessage() {
  return QStringLiteral("核心服务已意外停止，服务器列表和 VPN 功能暂时不可用。请重启 App，或重新开启 VPN 以恢复核心服务。");
}

QString describeApplyFailure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const state::StateError& e) {
    // Only this text has its own wording; a StateError with another one leaves the try block and
    // takes the general path below.
    if (QString::fromUtf8(e.what()) == QStringLiteral("核心服务没有返回服务器列表"))
      return QStringLiteral("核心恢复后仍无法读取服务器列表，可能是核心服务仍无响应。");
  } catch (...) {
  }
  const QString text = shell::describeErrorForLog(error);
  if (text == QString::fromUtf8(CoreClient::kSetupConfigNoReply))
    return QStringLiteral("核心恢复后仍无法写入配置，可能是核心服务仍无响应。");
  return QStringLiteral("应用订阅配置异常：") + text;
}

QString buildRecoveryFailureDetail(const QString& cause, const QString& reason) {
  QString text = QStringLiteral("原始失联原因：\n") + cause;
  // An empty reason drops its heading too. If the cause is empty as well, just 原始失联原因： remains,
  // since the line break is trimmed.
  if (!reason.isEmpty()) text += QStringLiteral("\n\n恢复失败原因：\n") + reason;
  while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
  return text;
}

}  // namespace qirvo::core
