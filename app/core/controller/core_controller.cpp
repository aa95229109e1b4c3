/*
 * Runs the core's life for the app and wraps the client's calls. init prepares the geo data, sends
 * initClash and verifies the geo databases; setupConfig makes sure that has happened and then
 * sends the configuration; preload and shutdown hand over to the process control chosen at
 * construction. The epoch ties these together: a new init run, a preload and a shutdown raise it,
 * and setupEpoch_ holds the epoch whose setup succeeded, so a success from an earlier core is not
 * taken for the present one.
 */
#include "app/core/controller/core_controller.h"
#include "app/shell/logging/log_safe_text.h"

#include <stdexcept>

#include "app/core/process/stdio_process_core_base.h"
#include "app/core/protocol/core_client.h"
#include "app/l10n/message_lookup.h"
#include "app/state/async/spawn_guarded.h"
#include "app/network/dns/mac_dns_records.h"
#include "app/network/geo_init.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/sensitive/sensitive_value.h"

namespace qirvo::core {
namespace {

const QString kTag = QStringLiteral("CORE");
const QString kReloadNoReply = QStringLiteral("核心服务没有响应 reloadGeoDatabases");

QString errorText(std::exception_ptr error) { return shell::describeErrorForLog(error); }

CoreInitFailure reloadNoResponseFailure() { return {CoreInitFailureKind::core, kReloadNoReply}; }

// A client without a start phase: always started, ready with its ready signal.
class NoStartPhase final : public CoreProcessControl {
 public:
  explicit NoStartPhase(CoreClient& client) : client_(client) {}
  QCoro::Task<QString> preload() override { co_return QString(); }
  QCoro::Task<> shutdown() override { co_return; }
  bool isReady() const override { return client_.ready().isCompleted(); }

 private:
  CoreClient& client_;
};

// The process is held by reference and not owned, so it has to outlive this control.
class StdioProcessControl final : public CoreProcessControl {
 public:
  explicit StdioProcessControl(StdioProcessCoreBase& process) : process_(process) {}
  QCoro::Task<QString> preload() override { return process_.preload(); }
  QCoro::Task<> shutdown() override { co_await process_.shutdown(); }
  bool isReady() const override { return process_.isReady(); }

 private:
  StdioProcessCoreBase& process_;
};

}  // namespace

// A core failure without a message drops the colon, while a geo failure keeps its prefix whatever
// the message. coreInitFailureText builds the localised counterpart.
QString CoreInitFailure::describe() const {
  if (kind == CoreInitFailureKind::geo) return QStringLiteral("Geo 数据文件初始化失败: ") + message;
  if (message.isEmpty()) return QStringLiteral("核心初始化失败");
  return QStringLiteral("核心初始化失败: ") + message;
}

Json CoreInitFailure::toMap() const {
  Json map = Json::object();
  map["kind"] = kind == CoreInitFailureKind::geo ? "geo" : "core";
  // The key is left out for an empty message, so a reader has to look for it before using it.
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

// One shared instance; a result without a failure is what success means.
const CoreInitResult& CoreInitResult::success() {
  static const CoreInitResult ok;
  return ok;
}

// The reference points into this result and is valid only as long as the result is. Asking a
// success for its failure is a caller's mistake and throws.
const CoreInitFailure& CoreInitResult::failureOrThrow() const {
  if (!failure) throw std::logic_error("Core init succeeded");
  return *failure;
}

// Without a process control the client is treated as already started, through NoStartPhase. The
// client and the geo preparer are kept by reference and have to outlive the controller.
CoreController::CoreController(CoreClient& client, network::GeoDataPreparer& geo, Sources sources,
                               std::unique_ptr<CoreProcessControl> process)
    : client_(client),
      process_(process ? std::move(process) : std::make_unique<NoStartPhase>(client)),
      geo_(geo),
      sources_(std::move(sources)) {}

// The process serves as the client and as the start phase at once, so requests and start or stop
// reach the same core.
CoreController::CoreController(StdioProcessCoreBase& process, network::GeoDataPreparer& geo, Sources sources)
    : CoreController(process, geo, std::move(sources), std::make_unique<StdioProcessControl>(process)) {}

CoreController::~CoreController() { lifetime_.end(); }

QString CoreController::geoFailureText(const network::GeoInitResult& result) {
  return result.errors.join(QStringLiteral("\n"));
}

// With epoch 4 set up, setupEpoch_ is 4. After this call the epoch is 5 and setupEpoch_ is empty,
// and a success for a setup noted at 4 is turned down by checkSetupReply.
void CoreController::bumpEpoch() {
  ++epoch_;
  setupEpoch_.reset();
}

// A caller that comes while a run is pending joins it and gets its result, so the core is not
// initialised twice at once. The version is stored before that check: the joined run keeps the
// version it began with, and a later ensureInitialized uses the newest.
QCoro::Task<CoreInitResult> CoreController::init(int version) {
  initVersion_ = version;
  if (pendingInit_) co_return co_await *pendingInit_;
  bumpEpoch();
  async::Completer<CoreInitResult> run;
  const auto future = run.future();
  pendingInit_ = future;
  // The id tells this run from a later one in the same slot. If the slot is emptied while run 1
  // goes on and a new init stores run 2, run 1 finds pendingRunId_ at 2 when it ends and leaves
  // the slot alone.
  const int id = ++lastRunId_;
  pendingRunId_ = id;
  // The run goes on by itself; every caller, this one included, waits for its future.
  [](CoreController* self, int v, async::Completer<CoreInitResult> done, int mine) -> QCoro::Task<> {
    // All the run needs comes in as parameters, which live in the coroutine's frame. Captures
    // would sit in the temporary closure, which is gone while the run is still suspended.
    try {
      done.complete(co_await self->runInit(v));
    } catch (...) {
      // Passed on through the completer, because nobody awaits this task and an exception left in
      // it would reach none of the callers.
      done.completeError(std::current_exception());
    }
    // A newer run stored meanwhile stays.
    if (self->pendingInit_ && self->pendingRunId_ == mine) self->pendingInit_.reset();
  }(this, version, run, id);
  co_return co_await future;
}

// `error` is null when nothing was thrown, as with a missing or refused reply; such a failure is
// logged but not recorded as an error.
CoreInitResult CoreController::initFailed(CoreInitFailure failure, std::exception_ptr error) {
  if (sources_.logImportant) sources_.logImportant(QStringLiteral("Core init failed"), failure.toMap());
  if (error && sources_.recordError) sources_.recordError(error, QStringLiteral("CoreController.init"));
  return CoreInitResult{std::move(failure)};
}

QCoro::Task<CoreInitResult> CoreController::runInit(int version) {
  if (sources_.logImportant) sources_.logImportant(QStringLiteral("Core init starting"), Json{{"version", version}});
  const network::GeoInitResult geo = co_await geo_.initGeoData();
  // Stops before the core is called at all, so initClash is not sent when the geo data could not
  // be prepared.
  if (!geo.success) {
    const QString text = geoFailureText(geo);
    shell::appLogger().tagError(kTag, QStringLiteral("Geo 初始化失败，停止核心初始化: ") + text);
    if (sources_.addRuntimeLog) sources_.addRuntimeLog(QStringLiteral("[CORE] Geo initialization failed: ") + text);
    co_return CoreInitResult{CoreInitFailure{CoreInitFailureKind::geo, text}};
  }
  const QString home = sources_.homeDir();
  shell::appLogger().tagInfo(kTag, QStringLiteral("Home dir: ") + shell::SensitiveValue(home).toString());

  std::exception_ptr error;
  // Empty means no reply, false a refusal and true acceptance. The first two get messages of their
  // own below.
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

  // Only switched on here; switching it off is the remote-flag watcher's job.
  if (sources_.cpuProfileEnabled && sources_.cpuProfileEnabled()) {
    // Not awaited, so the switch does not hold up the init. A refusal or a standard exception ends
    // as a warning in setCpuProfileEnabled.
    async::spawnGuarded(setCpuProfileEnabled(true), "CoreController.setCpuProfileEnabled");
  }

  std::optional<CoreInitFailure> failure;
  // `error` is still null here, since an exception from initClash has already returned above.
  try {
    failure = co_await verifyGeoDatabases(home);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) co_return initFailed({CoreInitFailureKind::core, errorText(error)}, error);
  // The kind set by verifyGeoDatabases is kept: databases that do not load show as a geo failure,
  // a missing reply as a core failure.
  if (failure) co_return initFailed(*failure);
  if (sources_.logImportant) sources_.logImportant(QStringLiteral("Core init completed"), Json{{"success", true}});
  co_return CoreInitResult::success();
}

// A standard exception is logged and becomes the same empty result as a missing reply. Callers see
// three cases: true for loaded, false for refused, empty for no answer.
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

// Empty means that the databases loaded. There are at most two reloads with one repair between
// them: false, a good repair, then true gives empty, while a second false gives a geo failure. A
// missing answer ends the check at once, since copying files again is no help when the core does
// not reply.
QCoro::Task<std::optional<CoreInitFailure>> CoreController::verifyGeoDatabases(QString homeDir) {
  const auto first = co_await reloadGeoDatabases();
  if (!first) co_return reloadNoResponseFailure();
  if (*first) co_return std::nullopt;
  shell::appLogger().tagWarn(kTag, QStringLiteral("Core Geo 数据库验证失败，强制重新复制 Geo 文件"));
  auto repair = geo_.initialize(homeDir, true);
  const network::GeoInitResult repaired = co_await std::move(repair);
  if (!repaired.success) co_return CoreInitFailure{CoreInitFailureKind::geo, geoFailureText(repaired)};
  const auto second = co_await reloadGeoDatabases();
  if (!second) co_return reloadNoResponseFailure();
  if (*second) co_return std::nullopt;
  co_return CoreInitFailure{CoreInitFailureKind::geo, QStringLiteral("Core Geo 数据库验证失败")};
}

QCoro::Task<bool> CoreController::getIsInit() { co_return co_await client_.getIsInit(); }

// Asks the core itself instead of a local flag, so a core that has lost its state is initialised
// again. The version is the last one given to init, or 0 if there was none. A failed init is
// thrown as logic_error.
QCoro::Task<> CoreController::ensureInitialized() {
  if (co_await getIsInit()) co_return;
  const CoreInitResult result = co_await init(initVersion_.value_or(0));
  if (result.failure) throw std::logic_error(result.failure->describe().toStdString());
}

// An empty reply is the core's success, but it counts only while the noted epoch holds: noted 3
// with epoch_ at 4 means the core changed in between, and the caller is told to apply again. An
// error reply is returned as it is, whatever the epoch, and leaves setupEpoch_ untouched.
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
  // Needed even though init verifies too, because a core that is already initialised skips init
  // and its check.
  auto verify = verifyGeoDatabases(sources_.homeDir());
  if (const auto failure = co_await std::move(verify)) co_return failure->describe();
  SetupParams params = sources_.setupParams ? sources_.setupParams() : SetupParams{};
  // Set after the source has filled the other parameters, so this configuration wins over one from
  // the source.
  params.config = config.toStdString();
  // Noted only now, because an init started above raises the epoch. Noted before it, the setup
  // would look outdated as soon as it succeeded.
  const int noted = epoch_;
  const auto self = lifetime_.token();
  auto call = client_.setupConfig(params);
  const QString reply = co_await std::move(call);
  // With the controller gone there is no epoch left to compare, so the caller gets the same text
  // as for a changed core.
  if (!self) co_return QStringLiteral("核心已切换，配置需要重新应用");
  const QString error = checkSetupReply(reply, noted);
  if (error.isEmpty()) spawnTunDiagnostics(QStringLiteral("after-setupConfig"));
  co_return error;
}

QCoro::Task<std::optional<bool>> CoreController::getIsInitWithin(std::chrono::milliseconds timeout) {
  co_return co_await client_.getIsInitWithin(timeout);
}

QCoro::Task<QString> CoreController::preload() {
  forgetPendingInit();
  // Raised before the new start, so a setup that was in flight for the earlier core cannot mark
  // the new one as set up.
  bumpEpoch();
  co_return co_await process_->preload();
}

QCoro::Task<> CoreController::shutdown() {
  if (sources_.logImportant) sources_.logImportant(QStringLiteral("Core shutdown"), Json::object());
  forgetPendingInit();
  bumpEpoch();
  // The epoch has already moved on, so an empty setupConfig reply that arrives during the stop is
  // not counted as a success.
  co_await process_->shutdown();
}

bool CoreController::isCoreReady() const { return process_->isReady(); }

void CoreController::spawnTunDiagnostics(const QString& reason) {
  async::spawnGuarded(logTunDiagnostics(reason), "CoreController.logTunDiagnostics");
}

QCoro::Task<bool> CoreController::startListener() {
  const auto self = lifetime_.token();
  const bool started = co_await client_.startListener();
  // The token guards only the diagnostics, which need the controller; the listener's result is
  // returned either way.
  if (started && self) spawnTunDiagnostics(QStringLiteral("after-startListener"));
  co_return started;
}

QCoro::Task<bool> CoreController::stopListener() { co_return co_await client_.stopListener(); }

QCoro::Task<> CoreController::resetTraffic() { co_await client_.resetTraffic(); }

void CoreController::closeConnections() {
  // Captures the client and not `this`, so the task needs the client to stay alive but not the
  // controller.
  async::spawnGuarded(
      [&client = client_]() -> QCoro::Task<> { co_await client.closeConnections(); },
      "CoreController.closeConnections");
}

// The reason is taken by value because the spawned task outlives the caller's string. A blank
// reply logs nothing, and a standard exception ends as a warning, so setup and listener do not
// depend on the outcome.
QCoro::Task<> CoreController::logTunDiagnostics(QString reason) {
  try {
    auto call = client_.collectTunDiagnostics(reason);
    const QString reply = co_await std::move(call);
    const QString text = reply.trimmed();
    if (!text.isEmpty()) shell::appLogger().tagInfo(kTag, shell::SensitiveValue(text).toString());
  } catch (const std::exception& e) {
    shell::appLogger().tagWarn(kTag, QStringLiteral("collectTunDiagnostics failed: ") + QString::fromUtf8(e.what()));
  }
}

QCoro::Task<> CoreController::setCpuProfileEnabled(bool enabled) {
  try {
    if (!co_await client_.setCoreCpuProfileEnabled(enabled)) {
      shell::appLogger().tagWarn(kTag, QStringLiteral("Core CPU profile switch was not applied"));
    }
  } catch (const std::exception& e) {
    shell::appLogger().tagWarn(kTag, QStringLiteral("Core CPU profile switch failed: ") + QString::fromUtf8(e.what()));
  }
}

// Any method other than getTraffic reads the totals. An empty reply, text that does not decode and
// JSON of the wrong shape all give a default Traffic, so a caller cannot tell a failed read from
// an idle core. The label only names the read in the log.
QCoro::Task<state::Traffic> CoreController::readTraffic(ActionMethod method, QString label) {
  auto call = method == ActionMethod::getTraffic ? client_.getTraffic() : client_.getTotalTraffic();
  const QString text = co_await std::move(call);
  if (text.isEmpty()) co_return state::Traffic{};
  const auto json = decodeCoreJson(label, text);
  if (!json) co_return state::Traffic{};
  try {
    co_return state::Traffic::fromJson(*json);
  } catch (const records::DecodeError& e) {
    shell::appLogger().tagWarn(kTag, label + QStringLiteral(" json.decode 失败: ") + QString::fromUtf8(e.what()));
    co_return state::Traffic{};
  }
}

QCoro::Task<state::Traffic> CoreController::getTraffic() {
  return readTraffic(ActionMethod::getTraffic, QStringLiteral("getTraffic"));
}

QCoro::Task<state::Traffic> CoreController::getTotalTraffic() {
  return readTraffic(ActionMethod::getTotalTraffic, QStringLiteral("getTotalTraffic"));
}

QCoro::Task<QString> CoreController::changeProxy(ChangeProxyParams params) {
  co_return co_await client_.changeProxy(params);
}

QCoro::Task<QString> CoreController::updateConfig(UpdateParams params) {
  co_return co_await client_.updateConfig(params);
}

QCoro::Task<bool> CoreController::updateDns(QStringList addresses) {
  // The time-out is the controller's, so the action goes through invoke.
  auto call = client_.invoke(ActionMethod::updateDns, addresses.join(',').toStdString(), limits_.updateDnsTimeout);
  const CoreReply reply = co_await std::move(call);
  // No reply, a reply that is not a boolean and a plain false all come out as false.
  co_return reply && reply->is_boolean() && reply->get<bool>();
}

QCoro::Task<network::ServiceDnsResult> CoreController::setMacOsNetworkServiceDns(QString serviceName,
                                                                                QStringList addresses) {
  Json request = Json::object();
  request["serviceName"] = serviceName.toStdString();
  // Built as an array from the start, so an empty list is sent as [] and not as null.
  Json servers = Json::array();
  for (const QString& a : addresses) servers.push_back(a.toStdString());
  request["dnsServers"] = std::move(servers);
  auto call = client_.invoke(ActionMethod::setMacOsNetworkServiceDns, request.dump(), limits_.serviceDnsTimeout);
  const CoreReply reply = co_await std::move(call);
  // A missing reply, or one that is not an object, becomes an empty object, which is read as a
  // failure without details.
  co_return serviceDnsResultFromReply(reply && reply->is_object() ? *reply : Json::object());
}

// Only a boolean true is a success; the text "true" or the number 1 counts as a failure. A failure
// is logged here with whatever details the reply holds.
network::ServiceDnsResult CoreController::serviceDnsResultFromReply(const Json& reply) {
  network::ServiceDnsResult result;
  const auto successIt = reply.find("success");
  if (successIt != reply.end() && successIt->is_boolean() && successIt->get<bool>()) {
    result.success = true;
    return result;
  }
  // A missing key and a null both give nothing. A value that is not a string is given as its JSON
  // text, so an error of 5 reads "5".
  const auto textOf = [&](const char* key) -> std::optional<QString> {
    const auto it = reply.find(key);
    if (it == reply.end() || it->is_null()) return std::nullopt;
    return QString::fromStdString(it->is_string() ? it->get<std::string>() : it->dump());
  };
  result.error = textOf("error");
  result.stderrText = textOf("stderr");
  // The code may come as a number or as text: 4 and " 4 " both give 4. A value such as 4.0 turns
  // into the text "4.0", which toInt refuses, and the exit code then stays empty.
  const auto codeIt = reply.find("exitCode");
  if (codeIt != reply.end() && (codeIt->is_number_integer() || codeIt->is_number_unsigned())) {
    result.exitCode = codeIt->get<int>();
  } else if (const auto code = textOf("exitCode")) {
    bool ok = false;
    const int parsed = code->trimmed().toInt(&ok);
    if (ok) result.exitCode = parsed;
  }
  shell::AppLogger::logWarning(
      QStringLiteral("DNS"), QStringLiteral("setMacOsNetworkServiceDns failed: ") + result.error.value_or(QString()) +
                                 " exitCode=" + (result.exitCode ? QString::number(*result.exitCode) : QString()) +
                                 " stderr=" + result.stderrText.value_or(QString()));
  return result;
}

}  // namespace qirvo::core
