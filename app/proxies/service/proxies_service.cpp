/*
 * Brings the runtime state up to date with the core's proxy groups and external providers, and
 * passes on the refresh of the local address. A group refresh copies its inputs from the
 * container, asks the core for the proxies, computes the groups on a worker thread and publishes
 * them. Coroutines check a lifetime token before using members after an await, and a run counter
 * decides which group refresh may publish.
 */
#include "app/proxies/service/proxies_service.h"

#include <QtConcurrent>
#include <QCoroFuture>

#include "app/core/controller/core_controller.h"
#include "app/core/protocol/core_client.h"
#include "app/network/connectivity/local_address.h"
#include "app/proxies/groups/proxy_groups.h"
#include "app/proxies/proxy_selection_service.h"
#include "app/shell/logging/app_logger.h"
#include "app/shell/logging/log_safe_text.h"
#include "app/state/stores/settings_providers.h"
#include "app/state/models/runtime_app_state.h"

namespace qirvo::proxies {
namespace {

struct GroupsInput {
  records::Json proxies;
  std::string defaultTestUrl;
  state::DelayMap delayMap;
  SelectedMap selectedMap;
  state::ProxiesSortType sortType = state::ProxiesSortType::none;
};

// The worker's outcome travels as a value, so a failure keeps its text.
struct GroupsOutput {
  List<Group> groups;
  std::optional<std::string> failure;
};

GroupsOutput computeOnWorker(const GroupsInput& in) {
  try {
    return {computeGroupsFromProxies(in.proxies, in.defaultTestUrl, in.delayMap, in.selectedMap, in.sortType), {}};
  } catch (const std::exception& e) {
    // Only the text crosses back from the worker; fetchGroups wraps it in a new runtime_error, so
    // callers cannot tell failures apart by type.
    return {{}, shell::describeErrorForLog(e).toStdString()};
  }
}

}  // namespace

ProxiesService::ProxiesService(state::ProviderContainer& container, core::CoreController& controller,
                               std::shared_ptr<network::LocalIpRefresher> localIp)
    : container_(container), controller_(controller), localIp_(std::move(localIp)) {}

// Invalidates the tokens held by suspended coroutines, which then return without touching members.
ProxiesService::~ProxiesService() { lifetime_.end(); }

QCoro::Task<> ProxiesService::updateGroups(bool rethrow) {
  const auto self = lifetime_.token();
  // Numbered before the first await. If run 1 is still waiting when run 2 starts, lastStarted_
  // becomes 2, so run 1 finds itself outdated and leaves the groups alone even if it finishes
  // last.
  const std::uint64_t run = ++lastStarted_;
  std::exception_ptr failure;
  List<Group> groups;
  try {
    // Only an empty list is fetched again, at most three times in all and without a pause; an
    // exception leaves the loop at once.
    for (int attempt = 0; attempt < kFetchAttempts && groups.empty(); ++attempt) {
      auto fetch = fetchGroups();
      groups = co_await std::move(fetch);
      if (!self) co_return;
    }
    if (groups.empty()) throw std::runtime_error(kNoGroupsError);
  } catch (...) {
    // Kept for later because a throwing fetch skips the token check in the loop; the check below
    // then covers success and failure alike before members are used.
    failure = std::current_exception();
  }
  if (!self) co_return;
  const bool newest = run == lastStarted_;
  if (failure) {
    shell::appLogger().tagWarn(QStringLiteral("NETWORK"),
                               QStringLiteral("updateGroups 失败: ") + shell::describeErrorForLog(failure));
    if (newest) container_.readNotifier(state::runtimeAppStateProvider)->setGroups({});
    if (rethrow) std::rethrow_exception(failure);
    co_return;
  }
  if (newest) container_.readNotifier(state::runtimeAppStateProvider)->setGroups(std::move(groups));
}

QCoro::Task<List<Group>> ProxiesService::fetchGroups() {
  const auto self = lifetime_.token();
  GroupsInput input;
  // The settings, delays and choices are all read before the first await, so they belong to one
  // moment; a choice made while the core is answering is not part of this computation.
  input.sortType = container_.read(state::proxiesStyleSettingProvider).sortType;
  input.delayMap = container_.read(state::runtimeAppStateProvider).delayMap;
  input.defaultTestUrl = container_.read(state::appSettingProvider).testUrl;
  input.selectedMap = container_.read(proxySelectionServiceProvider)->selectedMap();
  auto call = controller_.coreClient().getProxies();
  input.proxies = co_await std::move(call);
  // The empty list does not count as a failed attempt: updateGroups finds its own token expired
  // and drops it.
  if (!self) co_return List<Group>{};
  // The closure owns its input and uses no member, so the service may be destroyed while the
  // worker runs.
  QFuture<GroupsOutput> work = QtConcurrent::run([input = std::move(input)] { return computeOnWorker(input); });
  GroupsOutput output = co_await work;
  if (output.failure) throw std::runtime_error(*output.failure);
  co_return output.groups;
}

QCoro::Task<> ProxiesService::refreshProviders() {
  const auto self = lifetime_.token();
  auto call = controller_.getExternalProviders();
  List<ExternalProvider> providers = co_await std::move(call);
  if (!self) co_return;
  container_.readNotifier(state::runtimeAppStateProvider)->setProviders(std::move(providers));
}

QCoro::Task<> ProxiesService::refreshLocalIp() {
  if (!localIp_) co_return;
  auto refresher = localIp_;  // outlives this service for the 300 ms of the refresh
  co_await refresher->refreshLocalIp();
}

}  // namespace qirvo::proxies
