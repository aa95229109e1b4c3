#pragma once
// What every event of the crash-reporting client carries besides its own: the
// user, the tags, the attributes of structured log lines and a ring of the
// newest breadcrumbs. Safe to use from any thread.
//
//   scope.setTag("git_commit_hash", hash);
//   scope.addBreadcrumb(crumb, 100);   // keeps the newest 100
//   scope.applyTo(event, 100);         // the event as it is sent
#include <QString>

#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "app/shell/crash/crash_event_reporter.h"

namespace qirvo::shell {

class CrashReportScope {
 public:
  void setUser(const QString& id);
  QString userId() const;
  // A key already set keeps its place and takes the new value.
  void setTag(const QString& key, const QString& value);
  std::vector<std::pair<QString, QString>> tags() const;
  void setLogAttribute(const QString& key, const QString& value);
  std::vector<std::pair<QString, QString>> logAttributes() const;

  // Appends the breadcrumb; the oldest give way until at most `limit` remain.
  void addBreadcrumb(CrashReportBreadcrumb breadcrumb, std::size_t limit);
  // The oldest breadcrumbs give way until at most `limit` remain.
  void keepBreadcrumbs(std::size_t limit);
  std::vector<CrashReportBreadcrumb> breadcrumbs() const;

  // Puts the event under the scope: the scope's tags with the event's own over
  // them, the scope's user where the event names none, and the scope's
  // breadcrumbs before the event's, of which the newest `maxBreadcrumbs` stay.
  void applyTo(CrashReportEvent& event, std::size_t maxBreadcrumbs) const;

 private:
  mutable std::mutex mutex_;
  QString userId_;
  std::vector<std::pair<QString, QString>> tags_;
  std::vector<std::pair<QString, QString>> logAttributes_;
  std::deque<CrashReportBreadcrumb> breadcrumbs_;
};

}  // namespace qirvo::shell
