#include "app/plugins/models/plugin_models.h"

#include "app/plugins/models/plugin_versions.h"

namespace qirvo::plugins {

namespace {
template <class T>
int threeWay(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

std::string_view trimmed(std::string_view text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}
}  // namespace

int Plugin::compareTo(const Plugin& other) const {
  if (const int c = threeWay(static_cast<int>(placement), static_cast<int>(other.placement)); c != 0) return c;
  return threeWay<std::int64_t>(priority, other.priority);
}

bool Plugin::isCompatibleWith(const std::string& appVersion) const {
  if (!minAppVersion) return true;
  const std::string_view minimum = trimmed(*minAppVersion);
  return minimum.empty() || compareAppVersions(appVersion, minimum) >= 0;
}

int PluginDetail::compareTo(const PluginDetail& other) const {
  if (const int c = plugin.compareTo(other.plugin); c != 0) return c;
  const std::int64_t mine = installed ? std::int64_t(installed->order) : 0;
  const std::int64_t theirs = other.installed ? std::int64_t(other.installed->order) : 0;
  if (const int c = threeWay(mine, theirs); c != 0) return c;
  return threeWay(plugin.id, other.plugin.id);
}

int compareMarketplacePlugins(const Plugin& a, const Plugin& b) {
  if (const int c = threeWay(static_cast<int>(a.placement), static_cast<int>(b.placement)); c != 0) return c;
  const std::int64_t orderA = a.marketplaceOrder ? std::int64_t(*a.marketplaceOrder) : std::int64_t(a.priority);
  const std::int64_t orderB = b.marketplaceOrder ? std::int64_t(*b.marketplaceOrder) : std::int64_t(b.priority);
  if (const int c = threeWay(orderA, orderB); c != 0) return c;
  if (const int c = threeWay<std::int64_t>(a.priority, b.priority); c != 0) return c;
  return threeWay(a.id, b.id);
}

}  // namespace qirvo::plugins
