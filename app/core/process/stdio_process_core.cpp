#include "app/core/process/stdio_process_core.h"

#include "app/shell/crash/crash_manager.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/shell/sensitive/sensitive_value.h"

namespace qirvo::core {

namespace {
const QString kMode = QString::fromUtf8(StdioProcessCoreBase::kStartMode);
}

QCoro::Task<> StdioProcessCore::startDirect(std::int64_t s) {
  const QString path = appPath().corePath();
  const auto self = lifetime();
  crashManager().addRuntimeLog(QStringLiteral("[PROCESS] Starting direct process (stdio mode)"));
  shell::appLogger().tagInfo(QStringLiteral("PROCESS"), QStringLiteral("Core path: ") + shell::SensitiveValue(path).toString());
  co_await launchProcess(path, s);
  if (!self) co_return;
  co_await awaitIpcReady(s);
}

QCoro::Task<bool> StdioProcessCore::probeIpc(std::int64_t s) {
  const auto self = lifetime();
  auto& log = shell::appLogger();
  const auto& timeouts = limits().startupProbeTimeouts;
  const int attempts = static_cast<int>(timeouts.size());
  for (int i = 1; i <= attempts; ++i) {
    if (startupExitCode()) {
      log.tagWarn(QStringLiteral("CORE"), QStringLiteral("Core IPC probe short-circuit: link lost (exitCode=%1) mode=%2 session=%3")
                                              .arg(*startupExitCode())
                                              .arg(kMode)
                                              .arg(s));
      co_return false;
    }
    std::optional<QString> error;
    CoreReply reply = std::nullopt;
    try {
      auto probe = request(ActionMethod::getIsInit, timeouts[i - 1], nullptr);
      reply = co_await std::move(probe);
    } catch (const std::exception& e) {
      error = shell::describeErrorForLog(e);
    }
    if (!self) co_return false;
    if (reply) {
      log.tagInfo(QStringLiteral("CORE"), QStringLiteral("Core IPC ready mode=%1 session=%2").arg(kMode).arg(s));
      co_return true;
    }
    if (error) {
      log.tagWarn(QStringLiteral("CORE"), QStringLiteral("Core IPC probe failed mode=%1 session=%2 attempt=%3/%4 error=%5")
                                              .arg(kMode)
                                              .arg(s)
                                              .arg(i)
                                              .arg(attempts)
                                              .arg(*error));
    } else {
      log.tagWarn(QStringLiteral("CORE"), QStringLiteral("Core IPC probe returned no response mode=%1 session=%2 attempt=%3/%4")
                                              .arg(kMode)
                                              .arg(s)
                                              .arg(i)
                                              .arg(attempts));
    }
  }
  co_return false;
}

QCoro::Task<> StdioProcessCore::awaitIpcReady(std::int64_t s) {
  const auto self = lifetime();
  const bool ok = co_await probeIpc(s);
  if (!self) co_return;
  if (ok && !startupExitCode()) {
    markReady();
    co_return;
  }
  const auto exitCode = startupExitCode();
  if (exitCode) co_await awaitStderrDrain(s);
  if (!self) co_return;
  const QString message = exitCode ? QStringLiteral("核心进程启动后即退出（exitCode=%1）").arg(*exitCode)
                                   : QStringLiteral("核心进程已启动，但核心 IPC 无响应");
  shell::appLogger().tagWarn(QStringLiteral("PROCESS"), message + QStringLiteral(" mode=") + kMode);
  throw CoreStartException(message, exitCode, kMode);
}

}  // namespace qirvo::core
