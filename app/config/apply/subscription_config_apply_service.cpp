/*
 * Carries a configuration from subscription text to the core as a chain of coroutine steps under
 * one lock. A request gets its number, waits for its turn, then loads the text, parses it, passes
 * it through the plugins, settles ports and TUN in the patch, generates the JSON and hands it to
 * the applier. After an accepted push, a moved DNS listen value is written back to the DNS
 * plugin's settings, and the effective value is remembered to decide whether the next run probes
 * the port. Null entries found on the way are reported but do not stop the run.
 */
#include "app/config/apply/subscription_config_apply_service.h"

#include <algorithm>
#include <coroutine>

#include "app/config/apply/error_text.h"
#include "app/config/config_yaml.h"
#include "app/plugins/plugin_service.h"
#include "app/proxies/subscription_service.h"
#include "app/shell/crash/crash_event_reporter.h"
#include "app/state/async/call_soon.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "app/state/stores/settings_providers.h"
#include "app/state/models/runtime_app_state.h"

namespace qirvo::config {

namespace {

const QString kTag = QStringLiteral("CONFIG");
const QString kPortTag = QStringLiteral("PORT");
const QString kPluginTag = QStringLiteral("PLUGIN");
const QString kSentryTag = QStringLiteral("SENTRY");
const QString kEmptyEventId = QStringLiteral("00000000000000000000000000000000");

QString qs(const std::string& text) { return QString::fromStdString(text); }
QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
QString runName(int n) { return QStringLiteral("run#") + QString::number(n); }

QString flagsText(const ApplyRunOptions& o) {
  return QStringLiteral(", forceUpdate=") + flag(o.forceUpdate) + QStringLiteral(", silence=") + flag(o.silence) +
         QStringLiteral(", skipIfConfigUnchanged=") + flag(o.skipIfConfigUnchanged);
}

// Resumes on a later turn of the event loop, so that requests made together
// are all numbered and logged before the first body starts.
struct NextTurn {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) const { async::callSoon([h] { h.resume(); }); }
  void await_resume() const noexcept {}
};

// A missing key and a value that is not an array both count as 0, so the log line works for any
// profile shape.
std::size_t countOf(const ConfigValue& map, std::string_view key) {
  const ConfigValue* v = findMember(map, key);
  return v && v->is_array() ? v->size() : 0;
}

QString counts(const ConfigValue& map) {
  return QStringLiteral("proxies=") + QString::number(countOf(map, "proxies")) + QStringLiteral(", proxyGroups=") +
         QString::number(countOf(map, "proxy-groups")) + QStringLiteral(", rules=") +
         QString::number(countOf(map, "rules"));
}

// The separator goes before every part but the first: "a" and "b" with ", " give "a, b", and an
// empty list gives an empty string.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// Entry names and plugin lines come from the user's profile, so they pass through this wrapper
// before reaching a log or an event.
QString sensitive(const std::string& text) { return shell::SensitiveValue(qs(text)).toString(); }

}  // namespace

std::shared_ptr<plugins::PluginService> ConfigApplyContext::pluginService() const {
  return container_.read(plugins::pluginServiceProvider);
}

void ConfigApplyContext::invalidateInstalledPlugins() const { container_.invalidate(plugins::installedPluginsProvider); }

// Neither a failed encoding nor a failed capture escapes from here: the first costs only the
// attachment, the second gives the all-zero id. Callers can therefore report in the middle of a
// run without risking it.
QString reportConfigNullEntries(shell::CrashEventReporter& reporter, const std::vector<std::string>& entries,
                                const ConfigValue& map, const std::string& source,
                                const std::vector<std::string>& pluginAttributions) {
  std::optional<shell::SealedTextAttachment> attachment;
  try {
    const QString name = QStringLiteral("config-null-entries-") + qs(source) + QStringLiteral(".json");
    attachment = shell::sealedTextAttachment(name, qs(encodeConfig(map)));
    attachment->attachment.contentType = QStringLiteral("text/plain");
  } catch (...) {
    shell::appLogger().tagWarn(kSentryTag, QStringLiteral("encode null-entries config failed: ") +
                                               qs(errorText(std::current_exception())));
  }
  // With sealing off the attachment would carry the profile, passwords and
  // all, in the clear: the event then goes without it.
  if (attachment && !attachment->sealed) attachment.reset();

  shell::CrashReportEvent event;
  event.level = QStringLiteral("warning");
  event.message = QStringLiteral("Config null entries from ") + qs(source);
  event.logger = QStringLiteral("config.null_entries");
  // Built from the source alone, without the entries, so different null entries from
  // "subscription" share one fingerprint, apart from those of "plugins".
  event.fingerprint = QStringList{QStringLiteral("config_null_entries"), qs(source)};
  records::Json context = records::Json::object();
  context["source"] = source;
  context["entry_count"] = entries.size();
  context["entries"] = sensitive(joined(entries, ", ")).toStdString();
  if (!pluginAttributions.empty())
    context["plugin_attributions"] = sensitive(joined(pluginAttributions, "\n")).toStdString();
  if (attachment) {
    // The attachment's attributes are added to the event context, so they appear only when a
    // sealed attachment is sent along.
    for (const auto& [key, value] : attachment->attributes.items()) context[key] = value;
    event.attachments.push_back(attachment->attachment);
  }
  event.contexts["config_null_entries"] = std::move(context);
  try {
    return reporter.captureEvent(event);
  } catch (...) {
    shell::appLogger().tagWarn(kSentryTag, QStringLiteral("capture config null entries event failed: ") +
                                               qs(errorText(std::current_exception())));
    return kEmptyEventId;
  }
}

SubscriptionConfigApplyService::SubscriptionConfigApplyService(std::shared_ptr<CoreConfigApplier> applier,
                                                               std::shared_ptr<CoreConfigBuilder> builder,
                                                               std::shared_ptr<proxies::SubscriptionService> subscriptions,
                                                               account::AuthService auth,
                                                               state::ProviderContainer& container, Sources sources)
    : applier_(std::move(applier)),
      builder_(std::move(builder)),
      subscriptions_(std::move(subscriptions)),
      auth_(std::move(auth)),
      container_(container),
      context_(container),
      sources_(std::move(sources)) {}

// The public entry never reuses an earlier result; only callers of run() can ask for that.
QCoro::Task<bool> SubscriptionConfigApplyService::applyConfig(ApplyConfigFlags flags) {
  co_return co_await run({.keepPorts = flags.keepPorts,
                          .silence = flags.silence,
                          .forceUpdate = flags.forceUpdate,
                          .reuseAppliedConfig = false,
                          .skipIfConfigUnchanged = flags.skipIfConfigUnchanged});
}

QCoro::Task<bool> SubscriptionConfigApplyService::run(ApplyRunOptions options) {
  // The number is taken before the first suspension, so it follows the order of the calls even
  // though the bodies start later.
  const int n = ++runCounter_;
  shell::appLogger().tagInfo(kTag, runName(n) + QStringLiteral(" requested") + flagsText(options));
  co_await NextTurn{};
  // The guard lives in this coroutine's frame until runBody() has finished, including when it
  // throws, so the next request starts only after this one is completely done.
  auto guard = co_await runLock_.lock();
  co_return co_await runBody(n, options);
}

// Decides whether the requested listen value is taken as it is or its port is probed first. A core
// that already holds the port would make a probe find it busy, so the value is trusted when the
// VPN runs and nothing was recorded yet, or when it equals the last applied one. Example: the last
// run moved port 1053 to 1054; a new request for 1053 is probed, one for 1054 is trusted while the
// core is connected.
DnsListenPortFallbackMode SubscriptionConfigApplyService::dnsListenMode(const std::optional<std::string>& requested) {
  const state::AppState& app = container_.read(state::runtimeAppStateProvider);
  // Two absent values do not count as equal: without a recorded value this is false.
  const bool sameAsLast = lastAppliedDnsListen_ && lastAppliedDnsListen_ == requested;
  if (app.vpnPhase == state::VpnPhase::running && (!lastAppliedDnsListen_ || sameAsLast))
    return DnsListenPortFallbackMode::trustPreferred;
  if (app.coreStatus == state::CoreStatus::connected && sameAsLast) return DnsListenPortFallbackMode::trustPreferred;
  return DnsListenPortFallbackMode::probe;
}

QCoro::Task<bool> SubscriptionConfigApplyService::runBody(int n, ApplyRunOptions options) {
  const QString run = runName(n);
  // Checked only once the lock is held, so a run that was ahead in the queue has had the chance to
  // set the core up. In that case nothing is loaded or pushed and the answer is still true.
  if (options.reuseAppliedConfig && sources_.isSetUpInCurrentEpoch()) {
    shell::appLogger().tagInfo(kTag, run + QStringLiteral(" reused config applied by preceding task"));
    co_return true;
  }
  shell::appLogger().tagInfo(kTag, run + QStringLiteral(" acquired") + flagsText(options));
  if (!auth_.isLoggedIn()) {
    shell::appLogger().tagWarn(kTag, run + QStringLiteral(" 未登录，无法应用订阅配置"));
    co_return false;
  }
  shell::appLogger().tagInfo(kTag, run + QStringLiteral(" 开始执行"));
  std::optional<std::string> text = co_await loadSubscriptionConfig(options.forceUpdate);
  if (!text) {
    shell::appLogger().tagWarn(kTag, run + QStringLiteral(" 无法获取配置内容，跳过应用"));
    co_return false;
  }
  // The plugins run before the listen value is read below, so a value set by a plugin counts as
  // the requested one.
  ConfigValue map = co_await parseAndRunPlugins(std::move(*text));

  ClashConfig patch = container_.read(state::clashConfigPatchProvider);
  // Must be read before the map is moved into the builder; it is needed again after the push to
  // compare with the plugin's setting.
  const std::optional<std::string> requested = readDnsListen(map);
  const DnsListenPortFallbackMode mode = dnsListenMode(requested);
  // The order matters: the TUN step receives the patch with its ports already moved, and the
  // generator receives the result of both. With keepPorts the stored ports go through unchanged.
  if (!options.keepPorts) patch = co_await applier_->resolvePortsIfStopped(std::move(patch));
  patch = co_await applier_->applyEffectiveTun(std::move(patch));

  ConfigGenerationResult result;
  // An empty map skips the generator, so all three listen values stay unset: nothing is persisted
  // below and the remembered listen value is cleared.
  if (map.empty()) {
    result.json = "{}";
  } else {
    shell::appLogger().tagInfo(kTag, QStringLiteral("生成配置 JSON"));
    try {
      CoreConfigBuildResult built = co_await builder_->generate(std::move(patch), mode, std::move(map));
      result = ConfigGenerationResult{.json = std::move(built.json),
                                      .dnsListen = std::move(built.dnsListen),
                                      .requestedDnsListen = requested,
                                      .switchedDnsListen = std::move(built.switchedDnsListen)};
    } catch (const ConfigGenerationFailed&) {
      // Logged and shown by the builder; the core keeps what it runs.
      if (options.silence) throw;
      co_return false;
    }
  }

  const bool ok = co_await applier_->applyConfig(result.json, options.silence, options.skipIfConfigUnchanged);
  // A refused push leaves both the plugin's settings and the remembered listen value as they were,
  // since the new configuration is not in force.
  if (!ok) co_return false;
  co_await persistDnsListenFallback(result.switchedDnsListen, requested);
  lastAppliedDnsListen_ = result.dnsListen;
  shell::appLogger().tagInfo(kTag, run + QStringLiteral(" 执行完成"));
  co_return true;
}

// Gives no value when there is nothing to apply. The stored copy is used when no update is forced,
// and also as the fallback when fetching fails while the user is still logged in.
QCoro::Task<std::optional<std::string>> SubscriptionConfigApplyService::loadSubscriptionConfig(bool forceUpdate) {
  std::optional<proxies::Subscription> subscription;
  // With forceUpdate the stored copy is not even looked up, because the condition stops at its
  // first part.
  if (forceUpdate || !co_await subscriptions_->hasLocal()) {
    shell::appLogger().tagInfo(kTag, QStringLiteral("从 API 获取订阅配置"));
    subscription = co_await subscriptions_->fetchFromApi();
    if (subscription) {
      co_await subscriptions_->save(*subscription);
    } else if (!auth_.isLoggedIn()) {
      shell::appLogger().tagInfo(kTag, QStringLiteral("Token 已失效，用户已登出"));
      co_return std::nullopt;
    } else {
      shell::appLogger().tagInfo(kTag, QStringLiteral("获取远程配置失败，尝试使用本地缓存"));
      subscription = co_await subscriptions_->loadLocal();
    }
  } else {
    shell::appLogger().tagInfo(kTag, QStringLiteral("从本地加载订阅配置"));
    subscription = co_await subscriptions_->loadLocal();
  }
  // Covers both a missing copy and one without text, whichever path was taken above.
  if (!subscription || subscription->content.empty()) {
    shell::appLogger().tagWarn(kTag, QStringLiteral("配置内容为空"));
    co_return std::nullopt;
  }
  co_return std::move(subscription->content);
}

// Always gives an object unless the reparsed text itself is something else. An empty profile
// returns early, so the plugins do not run on it.
QCoro::Task<ConfigValue> SubscriptionConfigApplyService::parseAndRunPlugins(std::string text) {
  ConfigValue raw = parseConfigYaml(text);
  if (raw.empty()) co_return ConfigValue::object();
  shell::appLogger().tagInfo(kTag, QStringLiteral("订阅配置解析完成 ") + counts(raw));

  // Collected before the map moves into the chain, because this list later separates the profile's
  // own null entries from those the plugins added.
  const std::vector<std::string> before = findConfigNullEntries(raw);
  if (!before.empty()) {
    shell::appLogger().tagWarn(kTag, QStringLiteral("订阅配置含 null 条目: ") + sensitive(joined(before, ", ")));
    if (sources_.crashEvents) reportConfigNullEntries(*sources_.crashEvents, before, raw, "subscription");
  }

  // The chain takes the map itself; the rare fallback to the parsed profile
  // parses the text again rather than every run copying a large map.
  plugins::PluginChainResult result = co_await context_.pluginService()->applyPlugins(std::move(raw));
  shell::appLogger().tagInfo(kTag, QStringLiteral("应用 ") + QString::number(result.appliedCount) +
                                       QStringLiteral(" 个插件"));
  for (const std::string& line : result.logs) shell::appLogger().info(QStringLiteral("[PLUGIN] ") + qs(line));
  // A failed chain is only logged; whatever map it returned is still used if it is an object.
  if (!result.success && result.error) shell::appLogger().tagWarn(kPluginTag, qs(*result.error));

  if (!result.config.is_object()) {
    shell::appLogger().tagWarn(kTag, QStringLiteral("插件处理返回非 Map，已回退 rawConfig"));
    co_return parseConfigYaml(text);
  }
  ConfigValue config = std::move(result.config);
  shell::appLogger().tagInfo(kTag, QStringLiteral("插件处理完成 ") + counts(config));

  // Holds only entries absent before the plugins ran: with "a" before and "a", "b" after, just "b"
  // is reported, so a faulty profile is not blamed on the plugins.
  std::vector<std::string> introduced;
  for (std::string& entry : findConfigNullEntries(config))
    if (std::find(before.begin(), before.end(), entry) == before.end()) introduced.push_back(std::move(entry));
  if (!introduced.empty()) {
    std::vector<std::string> attributions;
    // Matches the wording of the chain's own log lines; if that wording changes, the event goes
    // out without attributions.
    for (const std::string& line : result.logs)
      if (line.find("introduced null entries") != std::string::npos) attributions.push_back(line);
    shell::appLogger().tagWarn(kTag, QStringLiteral("插件链引入 null 条目: ") + sensitive(joined(introduced, ", ")));
    if (sources_.crashEvents)
      reportConfigNullEntries(*sources_.crashEvents, introduced, config, "plugins", attributions);
  }
  co_return config;
}

// Stores the moved listen value in the DNS plugin's settings, so that the next run requests the
// working port directly. Nothing happens when the generator moved nothing.
QCoro::Task<void> SubscriptionConfigApplyService::persistDnsListenFallback(std::optional<std::string> switchedListen,
                                                                           std::optional<std::string> requestedListen) {
  if (!switchedListen || switchedListen->empty()) co_return;
  auto service = context_.pluginService();
  const std::vector<plugins::PluginDetail> installed = co_await service->getInstalledPlugins();
  const auto it = std::find_if(installed.begin(), installed.end(), [](const plugins::PluginDetail& d) {
    return d.plugin.id == plugins::kDnsPluginId;
  });
  if (it == installed.end()) {
    shell::appLogger().tagWarn(
        kPortTag, QStringLiteral("dns.listen fallback cannot be persisted because dns-optimize is not installed."));
    co_return;
  }
  // A plugin record without an installed part is treated as having empty settings, and the current
  // listen value is then resolved from the record and that empty map.
  const records::Map<std::string, records::OpenJson> config =
      it->installed ? it->installed->config : records::Map<std::string, records::OpenJson>{};
  const std::optional<std::string> current = plugins::resolveDnsPluginListen(*it, config);
  if (current == switchedListen) co_return;
  // The write is allowed only while the plugin still holds the value this run started from. If the
  // run asked for port 1053 and moved to 1054, but the setting now says 1060, the newer choice is
  // kept.
  if (current != requestedListen) {
    shell::appLogger().tagWarn(kPortTag, QStringLiteral("dns.listen fallback skipped because plugin config changed."));
    co_return;
  }
  // Only "listen" is replaced; the other settings are passed on as read.
  co_await service->updatePluginConfig(plugins::kDnsPluginId, config.with("listen", records::OpenJson(*switchedListen)));
  // Comes after the awaited update, so that a reload of the installed plugins sees the new value
  // and not the old one.
  context_.invalidateInstalledPlugins();
  shell::appLogger().tagInfo(kPortTag, QStringLiteral("dns.listen persisted to plugin config: ") + qs(*switchedListen));
}

}  // namespace qirvo::config
