/*
 * Holds the user, tags, log attributes and breadcrumbs shared by events behind one mutex, and
 * merges them into an event on request. Getters return copies, so no caller holds a reference into
 * guarded data. applyTo() copies what it needs under the lock and merges afterwards on those
 * copies.
 */
#include "app/services/crash/crash_report_scope.h"

namespace qirvo::shell {

namespace {

// Keys stay unique, and the linear search preserves the order of first insertion.
void setPair(std::vector<std::pair<QString, QString>>& list, const QString& key, const QString& value) {
  for (auto& [k, v] : list) {
    if (k == key) {
      v = value;
      return;
    }
  }
  list.emplace_back(key, value);
}

}  // namespace

void CrashReportScope::setUser(const QString& id) {
  std::lock_guard lock(mutex_);
  userId_ = id;
}

QString CrashReportScope::userId() const {
  std::lock_guard lock(mutex_);
  return userId_;
}

void CrashReportScope::setTag(const QString& key, const QString& value) {
  std::lock_guard lock(mutex_);
  setPair(tags_, key, value);
}

std::vector<std::pair<QString, QString>> CrashReportScope::tags() const {
  std::lock_guard lock(mutex_);
  return tags_;
}

void CrashReportScope::setLogAttribute(const QString& key, const QString& value) {
  std::lock_guard lock(mutex_);
  setPair(logAttributes_, key, value);
}

std::vector<std::pair<QString, QString>> CrashReportScope::logAttributes() const {
  std::lock_guard lock(mutex_);
  return logAttributes_;
}

void CrashReportScope::addBreadcrumb(CrashReportBreadcrumb breadcrumb, std::size_t limit) {
  std::lock_guard lock(mutex_);
  // Appending before trimming means a limit of 0 leaves the ring empty.
  breadcrumbs_.push_back(std::move(breadcrumb));
  while (breadcrumbs_.size() > limit) breadcrumbs_.pop_front();
}

void CrashReportScope::keepBreadcrumbs(std::size_t limit) {
  std::lock_guard lock(mutex_);
  while (breadcrumbs_.size() > limit) breadcrumbs_.pop_front();
}

std::vector<CrashReportBreadcrumb> CrashReportScope::breadcrumbs() const {
  std::lock_guard lock(mutex_);
  return {breadcrumbs_.begin(), breadcrumbs_.end()};
}

void CrashReportScope::applyTo(CrashReportEvent& event, std::size_t maxBreadcrumbs) const {
  std::vector<std::pair<QString, QString>> tags;
  std::vector<CrashReportBreadcrumb> crumbs;
  QString user;
  {
    std::lock_guard lock(mutex_);
    tags = tags_;
    crumbs.assign(breadcrumbs_.begin(), breadcrumbs_.end());
    user = userId_;
  }
  // With a=1, b=2 in the scope and b=3, c=4 in the event, the result is a=1, b=3, c=4.
  for (const auto& [k, v] : event.tags) setPair(tags, k, v);
  event.tags = std::move(tags);
  if (event.userId.isEmpty()) event.userId = user;
  crumbs.insert(crumbs.end(), event.breadcrumbs.begin(), event.breadcrumbs.end());
  // Scope breadcrumbs go first: 98 of them plus 5 from the event at a limit of 100 lose the 3
  // oldest.
  if (crumbs.size() > maxBreadcrumbs) crumbs.erase(crumbs.begin(), crumbs.end() - maxBreadcrumbs);
  event.breadcrumbs = std::move(crumbs);
}

}  // namespace qirvo::shell
