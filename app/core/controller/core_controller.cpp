#include "app/core/controller/core_controller.h"

#include <stdexcept>

#include "app/core/protocol/core_client.h"
#include "app/l10n/message_lookup.h"
#include "app/network/geo_init.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/sensitive/sensitive_value.h"

namespace qirvo::core {
namespace {

const QString kTag = QStringLiteral("CORE");
const QString kReloadNoReply = QStringLiteral("核心服务没有响应 reloadGeoDatabases");

QString errorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

CoreInitFailure reloadNoResponseFailure() { return {CoreInitFailureKind::core, kReloadNoReply}; }

}  // namespace

QString CoreInitFailure::describe() const {
  if (kind == CoreInitFailureKind::geo) return QStringLiteral("Geo 数据文件初始化失败: ") + message;
  if (message.isEmpty()) return QStringLiteral("核心初始化失败");
  return QStringLiteral("核心初始化失败: ") + message;
}

Json CoreInitFailure::toMap() const {
  Json map = Json::object();
  map["kind"] = kind == CoreInitFailureKind::geo ? "geo" : "core";
  if (!message.isEmpty()) map["details"] = message.toStdString();
  return map;
}

QString coreInitFailureMessage(const CoreInitFailure& failure) {
  if (failure.kind == CoreInitFailureKind::geo) {
    return l10n::lookupMessage(QStringLiteral("Geo data file initialization failed"), QStringLiteral("geoInitFailed"));
  }
  return l10n::lookupMessage(QStringLiteral("Core service failed to start"), QStringLiteral("startupCoreStartFailed"));
}

QString coreInitFailureText(const CoreInitFailure& failure) {
  const QString headline = coreInitFailureMessage(failure);
  return failure.message.isEmpty() ? headline : headline + QStringLiteral("\n") + failure.message;
}

const CoreInitResult& CoreInitResult::success() {
  static const CoreInitResult ok;
  return ok;
}

const CoreInitFailure& CoreInitResult::failureOrThrow() const {
  if (!failure) throw std::logic_error("Core init succeeded");
  return *failure;
}

CoreController::CoreController(CoreClient& client, network::GeoDataPreparer& geo, Sources sources)
    : client_(client), geo_(geo), sources_(std::move(sources)) {}

QString CoreController::geoFailureText(const network::GeoInitResult& result) {
  return result.errors.join(QStringLiteral("\n"));
}

void CoreController::bumpEpoch() {
  ++epoch_;
  setupEpoch_.reset();
}

QCoro::Task<CoreInitResult> CoreController::init(int version) {
  initVersion_ = version;
  if (pendingInit_) co_return co_await *pendingInit_;
  bumpEpoch();
  async::Completer<CoreInitResult> run;
  const auto future = run.future();
  pendingInit_ = future;
  const int id = ++lastRunId_;
  pendingRunId_ = id;
  // The run goes on by itself; every caller, this one included, waits for its future.
  [](CoreController* self, int v, async::Completer<CoreInitResult> done, int mine) -> QCoro::Task<> {
    try {
      done.complete(co_await self->runInit(v));
    } catch (...) {
      done.completeError(std::current_exception());
    }
    // A newer run stored meanwhile stays.
    if (self->pendingInit_ && self->pendingRunId_ == mine) self->pendingInit_.reset();
  }(this, version, run, id);
  co_return co_await future;
}

CoreInitResult CoreController::initFailed(CoreInitFailure failure, std::exception_ptr error) {
  if (sources_.logImportant) sources_.logImportant(QStringLiteral("Core init failed"), failure.toMap());
  if (error && sources_.recordError) sources_.recordError(error, QStringLiteral("CoreController.init"));
  return CoreInitResult{std::move(failure)};
}

QCoro::Task<CoreInitResult> CoreController::runInit(int version) {
  if (sources_.logImportant) sources_.logImportant(QStringLiteral("Core init starting"), Json{{"version", version}});
  const network::GeoInitResult geo = co_await geo_.initGeoData();
  if (!geo.success) {
    const QString text = geoFailureText(geo);
    shell::appLogger().tagError(kTag, QStringLiteral("Geo 初始化失败，停止核心初始化: ") + text);
    co_return CoreInitResult{CoreInitFailure{CoreInitFailureKind::geo, text}};
  }
  const QString home = sources_.homeDir();
  shell::appLogger().tagInfo(kTag, QStringLiteral("Home dir: ") + shell::SensitiveValue(home).toString());

  std::exception_ptr error;
  std::optional<bool> accepted;
  InitParams params;
  params.homeDir = home.toStdString();
  params.version = version;
  try {
    accepted = co_await client_.initClash(params);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) co_return initFailed({CoreInitFailureKind::core, errorText(error)}, error);
  if (!accepted) co_return initFailed({CoreInitFailureKind::core, QStringLiteral("核心服务没有响应 initClash")});
  if (!*accepted) co_return initFailed({CoreInitFailureKind::core, QStringLiteral("initClash returned false")});

  std::optional<CoreInitFailure> failure;
  try {
    failure = co_await verifyGeoDatabases(home);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) co_return initFailed({CoreInitFailureKind::core, errorText(error)}, error);
  if (failure) co_return initFailed(*failure);
  if (sources_.logImportant) sources_.logImportant(QStringLiteral("Core init completed"), Json{{"success", true}});
  co_return CoreInitResult::success();
}

QCoro::Task<std::optional<bool>> CoreController::reloadGeoDatabases() {
  std::optional<bool> result;
  try {
    result = co_await client_.reloadGeoDatabases();
  } catch (const std::exception& e) {
    shell::appLogger().tagWarn(kTag, QStringLiteral("reloadGeoDatabases IPC failed: ") + QString::fromUtf8(e.what()));
    co_return std::nullopt;
  }
  if (!result) shell::appLogger().tagWarn(kTag, QStringLiteral("reloadGeoDatabases got no response"));
  else if (*result) shell::appLogger().tagInfo(kTag, QStringLiteral("reloadGeoDatabases completed"));
  else shell::appLogger().tagWarn(kTag, QStringLiteral("reloadGeoDatabases returned false"));
  co_return result;
}

QCoro::Task<std::optional<CoreInitFailure>> CoreController::verifyGeoDatabases(QString homeDir) {
  const auto first = co_await reloadGeoDatabases();
  if (!first) co_return reloadNoResponseFailure();
  if (*first) co_return std::nullopt;
  shell::appLogger().tagWarn(kTag, QStringLiteral("Core Geo 数据库验证失败，强制重新复制 Geo 文件"));
  const network::GeoInitResult repaired = co_await geo_.initialize(homeDir, true);
  if (!repaired.success) co_return CoreInitFailure{CoreInitFailureKind::geo, geoFailureText(repaired)};
  const auto second = co_await reloadGeoDatabases();
  if (!second) co_return reloadNoResponseFailure();
  if (*second) co_return std::nullopt;
  co_return CoreInitFailure{CoreInitFailureKind::geo, QStringLiteral("Core Geo 数据库验证失败")};
}

QCoro::Task<bool> CoreController::getIsInit() { co_return co_await client_.getIsInit(); }

QCoro::Task<> CoreController::ensureInitialized() {
  if (co_await getIsInit()) co_return;
  const CoreInitResult result = co_await init(initVersion_.value_or(0));
  if (result.failure) throw std::logic_error(result.failure->describe().toStdString());
}

QString CoreController::checkSetupReply(const QString& reply, int notedEpoch) {
  if (!reply.isEmpty()) return reply;
  if (notedEpoch != epoch_) {
    shell::appLogger().tagWarn(kTag, QStringLiteral("Core changed while setupConfig was in flight"));
    return QStringLiteral("核心已切换，配置需要重新应用");
  }
  setupEpoch_ = epoch_;
  return {};
}

QCoro::Task<QString> CoreController::setupConfig(QString config) {
  co_await ensureInitialized();
  if (const auto failure = co_await verifyGeoDatabases(sources_.homeDir())) co_return failure->describe();
  SetupParams params = sources_.setupParams ? sources_.setupParams() : SetupParams{};
  params.config = config.toStdString();
  const int noted = epoch_;
  const QString reply = co_await client_.setupConfig(params);
  co_return checkSetupReply(reply, noted);
}

}  // namespace qirvo::core
