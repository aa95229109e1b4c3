#pragma once
// Recording fakes of the configuration apply seams: the apply service, the
// configuration applier, the proxy selection service and the subscription
// service. Each records its calls in order and answers what the test set.
//
//   auto apply = std::make_shared<test::RecordingConfigApplyService>();
//   apply->answer = false;                       // every run answers false
//   apply->onRun = [](const config::ApplyRunOptions&) -> QCoro::Task<bool> { ... };
//   ... apply->runs[0].silence, apply->applyCalls[0].forceUpdate
#include <QCoroTask>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/config/apply/config_apply_service.h"
#include "app/config/apply/core_config_applier.h"
#include "app/proxies/proxy_selection_service.h"
#include "app/proxies/subscription_service.h"

namespace qirvo::test {

class RecordingConfigApplyService : public config::ConfigApplyService {
 public:
  std::vector<config::ApplyConfigFlags> applyCalls;  // applyConfig only
  std::vector<config::ApplyRunOptions> runs;         // every run, applyConfig's included
  bool answer = true;
  std::exception_ptr failure;  // thrown by every run when set
  // When set, decides each run instead of answer and failure.
  std::function<QCoro::Task<bool>(const config::ApplyRunOptions&)> onRun;

  QCoro::Task<bool> applyConfig(config::ApplyConfigFlags flags = {}) override {
    applyCalls.push_back(flags);
    co_return co_await run({.keepPorts = flags.keepPorts,
                            .silence = flags.silence,
                            .forceUpdate = flags.forceUpdate,
                            .reuseAppliedConfig = false,
                            .skipIfConfigUnchanged = flags.skipIfConfigUnchanged});
  }
  QCoro::Task<bool> run(config::ApplyRunOptions options) override {
    runs.push_back(options);
    if (onRun) co_return co_await onRun(options);
    if (failure) std::rethrow_exception(failure);
    co_return answer;
  }
};

class RecordingCoreConfigApplier : public config::CoreConfigApplier {
 public:
  struct Push {
    std::string text = {};
    bool silence = false;
    bool skipIfConfigUnchanged = false;
  };
  std::vector<Push> pushes;
  std::vector<state::Mode> modes;
  std::vector<std::string> rememberedGroups;
  int updateParamsPushes = 0;
  bool pushAnswer = true;
  std::exception_ptr failure;  // thrown by applyConfig, applyUpdateParams and setMode when set
  bool tunAllowed = true;      // applyEffectiveTun keeps TUN only then

  QCoro::Task<bool> applyConfig(std::string configText, bool silence, bool skipIfConfigUnchanged) override {
    pushes.push_back({std::move(configText), silence, skipIfConfigUnchanged});
    if (failure) std::rethrow_exception(failure);
    co_return pushAnswer;
  }
  QCoro::Task<config::ClashConfig> resolvePortsIfStopped(config::ClashConfig patch) override { co_return patch; }
  QCoro::Task<config::ClashConfig> applyEffectiveTun(config::ClashConfig patch) override {
    if (!tunAllowed) patch = patch.with(&config::ClashConfig::tun, patch.tun.with(&config::Tun::enable, false));
    co_return patch;
  }
  QCoro::Task<void> applyUpdateParams() override {
    ++updateParamsPushes;
    if (failure) std::rethrow_exception(failure);
    co_return;
  }
  QCoro::Task<void> setMode(state::Mode mode) override {
    modes.push_back(mode);
    if (failure) std::rethrow_exception(failure);
    co_return;
  }
  QCoro::Task<void> rememberCurrentGroup(std::string name) override {
    rememberedGroups.push_back(std::move(name));
    co_return;
  }
};

// An in-memory selection; writes are recorded in order as "group=proxy",
// "current=name" (or "current=" for none), "unfold", "clearAll".
class RecordingProxySelectionService : public proxies::ProxySelectionService {
 public:
  records::Map<std::string, std::string> selected;
  std::optional<std::string> current;
  records::Set<std::string> unfolded;
  std::vector<proxies::Delay> delays;
  std::vector<std::string> writes;

  records::Map<std::string, std::string> selectedMap() const override { return selected; }
  std::optional<std::string> currentGroupName() const override { return current; }
  QCoro::Task<void> setSelected(std::string group, std::string proxy) override {
    writes.push_back(group + "=" + proxy);
    selected = selected.with(std::move(group), std::move(proxy));
    co_return;
  }
  QCoro::Task<void> setCurrentGroupName(std::optional<std::string> name) override {
    writes.push_back("current=" + name.value_or(""));
    current = std::move(name);
    co_return;
  }
  QCoro::Task<void> setUnfoldSet(records::Set<std::string> groups) override {
    writes.push_back("unfold");
    unfolded = std::move(groups);
    co_return;
  }
  void recordDelay(const proxies::Delay& delay) override { delays.push_back(delay); }
  QCoro::Task<void> clearAll() override {
    writes.push_back("clearAll");
    selected = {};
    unfolded = {};
    current.reset();
    co_return;
  }
};

// A stored copy and a backend answer that the test sets; calls are recorded
// by name ("hasLocal", "fetchFromApi", "save", "loadLocal", "deleteSubscription").
class FakeSubscriptionService : public proxies::SubscriptionService {
 public:
  std::optional<proxies::Subscription> stored;
  std::optional<proxies::Subscription> remote;  // none: the fetch fails
  std::function<void()> onFetch;                // runs inside fetchFromApi (e.g. a logout)
  std::vector<std::string> calls;

  static proxies::Subscription withContent(std::string content) {
    proxies::Subscription subscription;
    subscription.id = "sub";
    subscription.content = std::move(content);
    subscription.label = "Subscription";
    return subscription;
  }

  QCoro::Task<bool> hasLocal() override {
    calls.push_back("hasLocal");
    co_return stored.has_value();
  }
  QCoro::Task<std::optional<proxies::Subscription>> fetchFromApi() override {
    calls.push_back("fetchFromApi");
    if (onFetch) onFetch();
    co_return std::optional<proxies::Subscription>(remote);  // a copy: co_return of a member would move it
  }
  QCoro::Task<void> save(proxies::Subscription subscription) override {
    calls.push_back("save");
    stored = std::move(subscription);
    co_return;
  }
  QCoro::Task<std::optional<proxies::Subscription>> loadLocal() override {
    calls.push_back("loadLocal");
    co_return std::optional<proxies::Subscription>(stored);
  }
  QCoro::Task<void> deleteSubscription() override {
    calls.push_back("deleteSubscription");
    stored.reset();
    co_return;
  }
};

}  // namespace qirvo::test
