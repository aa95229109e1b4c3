/*
 * Builds the proxy groups from the core's JSON reply and sorts their members by name or delay.
 * computeGroupsFromProxies() first builds every group unsorted, then sortGroupProxies() orders
 * each one. For a delay sort, each member is followed through the groups' selections to the proxy
 * it ends at, and the delay is looked up under that proxy's name and test URL. The functions keep
 * no state between calls.
 */
#include "app/proxies/groups/proxy_groups.h"

#include <QString>

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <unordered_set>
#include <vector>

namespace qirvo::proxies {

GroupIndex::GroupIndex(const List<Group>& groups) : groups_(groups) {
  byName_.reserve(groups.size());
  // try_emplace keeps the first group when a name occurs twice.
  for (std::size_t i = 0; i < groups.size(); ++i) byName_.try_emplace(groups[i].name, i);
}

const Group* GroupIndex::find(const std::string& name) const {
  const auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : &groups_[it->second];
}

// Builds an index for this one call; a loop over many names should build one GroupIndex and use
// the other overload.
SelectedProxyState resolveSelectedProxy(const std::string& name, const List<Group>& groups,
                                        const SelectedMap& selectedMap) {
  return resolveSelectedProxy(name, GroupIndex(groups), selectedMap);
}

// Follows selections until a name is no group, a group has no choice, or a name comes up again. If
// A has B selected and B is a group whose choice is the plain proxy C, A resolves to C with B's
// test URL. That URL is overwritten at each step, even by none.
SelectedProxyState resolveSelectedProxy(const std::string& name, const GroupIndex& groups,
                                        const SelectedMap& selectedMap) {
  SelectedProxyState state{.proxyName = name, .group = false, .testUrl = std::nullopt};
  std::unordered_set<std::string> visited;
  while (!state.proxyName.empty()) {
    if (!visited.insert(state.proxyName).second) {
      state.group = true;  // a cycle ends where it closes
      return state;
    }
    // Set before the lookup, so it is true for a plain proxy as well; only an empty starting name
    // leaves it false.
    state.group = true;
    const Group* group = groups.find(state.proxyName);
    if (!group) return state;
    const std::string* stored = selectedMap.find(group->name);
    std::string choice = stored ? *stored : std::string();
    const bool hasNow = group->now && !group->now->empty();
    // An auto-select group follows what the core reports as now, even over a stored choice. Other
    // groups use now only when nothing is stored.
    if (hasNow && (isAutoSelectGroupType(group->type) || choice.empty())) choice = *group->now;
    // A group without a choice stands for itself and keeps the URL of the group before it.
    if (choice.empty()) return state;
    state.proxyName = std::move(choice);
    state.testUrl = group->testUrl;
  }
  return state;
}

namespace {

int delayRank(std::int64_t delay) { return delay > 0 ? 0 : (delay == 0 ? 1 : 2); }

// A missing URL row, a missing name and a stored none all give 0, so they rank like a running
// test.
std::int64_t lookupDelay(const state::DelayMap& delayMap, const std::string& url, const std::string& name) {
  const state::DelayRow* row = delayMap.find(url);
  if (!row) return 0;
  const std::optional<std::int64_t>* value = row->find(name);
  return value && *value ? **value : 0;
}

// Returns a reference to one of its arguments, so both must outlive the use of the result.
const std::string& nonEmptyOr(const std::optional<std::string>& value, const std::string& fallback) {
  return value && !value->empty() ? *value : fallback;
}

// Sorts indexes rather than members, so each key is computed once; keys[i] must belong to
// members[i]. Equal keys keep their order.
template <class Key, class Less>
List<Proxy> stableSortedBy(const List<Proxy>& members, const std::vector<Key>& keys, Less less) {
  std::vector<std::size_t> order(members.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return less(keys[a], keys[b]); });
  std::vector<Proxy> sorted;
  sorted.reserve(order.size());
  for (std::size_t i : order) sorted.push_back(members[i]);
  return List<Proxy>(std::move(sorted));
}

}  // namespace

// Delays 200, -1, 0 and 80 come out as 80, 200, 0, -1: measured ones first and ascending, then 0,
// then negative ones. On equal delays the one with group set goes first.
int compareDelayState(const DelayState& a, const DelayState& b) {
  const int ra = delayRank(a.delay);
  const int rb = delayRank(b.delay);
  if (ra != rb) return ra < rb ? -1 : 1;
  if (a.delay != b.delay) return a.delay < b.delay ? -1 : 1;
  if (a.group != b.group) return a.group ? -1 : 1;
  return 0;
}

Group sortGroupProxies(const Group& group, state::ProxiesSortType sortType, const List<Group>& unsortedGroups,
                       const std::string& defaultTestUrl, const state::DelayMap& delayMap,
                       const SelectedMap& selectedMap) {
  Group out = group;
  switch (sortType) {
    case state::ProxiesSortType::none:
      break;
    case state::ProxiesSortType::name: {
      // QString orders by UTF-16 code units, as the names are compared.
      std::vector<QString> keys;
      keys.reserve(group.all.size());
      for (const Proxy& p : group.all) keys.push_back(QString::fromStdString(p.name));
      out.all = stableSortedBy(group.all, keys, [](const QString& a, const QString& b) { return a < b; });
      break;
    }
    case state::ProxiesSortType::delay: {
      const GroupIndex index(unsortedGroups);
      const std::string& groupUrl = nonEmptyOr(group.testUrl, defaultTestUrl);
      std::vector<DelayState> keys;
      keys.reserve(group.all.size());
      for (const Proxy& p : group.all) {
        const SelectedProxyState resolved = resolveSelectedProxy(p.name, index, selectedMap);
        // The lookup must use the URL the test was stored under: the resolved one, else the
        // group's, else the default.
        const std::string& url = nonEmptyOr(resolved.testUrl, groupUrl);
        keys.push_back(DelayState{lookupDelay(delayMap, url, resolved.proxyName), resolved.group});
      }
      out.all = stableSortedBy(group.all, keys,
                               [](const DelayState& a, const DelayState& b) { return compareDelayState(a, b) < 0; });
      break;
    }
  }
  return out;
}

List<Group> computeGroupsFromProxies(const records::Json& proxies, const std::string& defaultTestUrl,
                                     const state::DelayMap& delayMap, const SelectedMap& selectedMap,
                                     state::ProxiesSortType sortType) {
  // An empty reply gives no groups, but a non-empty one without a usable GLOBAL throws.
  if (!proxies.is_object() || proxies.empty()) return {};
  const auto global = proxies.find("GLOBAL");
  if (global == proxies.end() || !global->is_object() || !global->contains("all") || !(*global)["all"].is_array())
    throw std::runtime_error("the proxies reply has no GLOBAL group with a list \"all\"");

  const auto entryOf = [&proxies](const std::string& name) -> const records::Json* {
    const auto it = proxies.find(name);
    return it == proxies.end() ? nullptr : &*it;
  };
  const auto isGroupEntry = [](const records::Json* entry) {
    if (!entry || !entry->is_object()) return false;
    const auto type = entry->find("type");
    if (type == entry->end() || !type->is_string()) return false;
    const auto& names = groupTypeNames();
    return std::find(names.begin(), names.end(), type->get<std::string>()) != names.end();
  };

  // GLOBAL comes first, then the groups among its members in its order. A group that GLOBAL does
  // not list is left out.
  std::vector<std::string> names{"GLOBAL"};
  for (const records::Json& member : (*global)["all"])
    if (member.is_string() && isGroupEntry(entryOf(member.get<std::string>()))) names.push_back(member.get<std::string>());

  std::vector<Group> unsorted;
  unsorted.reserve(names.size());
  for (const std::string& name : names) {
    const records::Json* entry = entryOf(name);
    // Works on a copy, where the member names in "all" are replaced by their full entries before
    // parsing. Names without an entry are dropped, and a missing list becomes an empty one.
    records::Json object = entry && entry->is_object() ? *entry : records::Json::object();
    records::Json members = records::Json::array();
    if (const auto all = object.find("all"); all != object.end() && all->is_array()) {
      for (const records::Json& member : *all) {
        if (!member.is_string()) continue;
        const records::Json* memberEntry = entryOf(member.get<std::string>());
        if (memberEntry) members.push_back(*memberEntry);
      }
    }
    object["all"] = std::move(members);
    unsorted.push_back(Group::fromJson(std::move(object)));
  }

  const List<Group> unsortedList(std::move(unsorted));
  if (sortType == state::ProxiesSortType::none) return unsortedList;
  std::vector<Group> sorted;
  sorted.reserve(unsortedList.size());
  // Each group is sorted against the unsorted list, so the result does not depend on which group
  // is handled first.
  for (const Group& g : unsortedList)
    sorted.push_back(sortGroupProxies(g, sortType, unsortedList, defaultTestUrl, delayMap, selectedMap));
  return List<Group>(std::move(sorted));
}

}  // namespace qirvo::proxies
