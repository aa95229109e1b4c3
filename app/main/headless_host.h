// The host's flags for the entries without a window:
//   QirvoVPN --service                 the service entry; stays up after the
//                                      VPN start until a termination signal
//   QirvoVPN --background-task=<name>  registers the dispatcher and runs the
//                                      named task once
// Exit 0 for a true task result or a started VPN; 1 after logging an uncaught
// error, a false result or a service that ended without starting the VPN.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "app/main/background_task.h"
#include "app/main/headless_entry.h"
#include "app/main/service_entry.h"

namespace qirvo::app {

struct HeadlessCommand {
  enum class Kind { service, backgroundTask };
  Kind kind = Kind::service;
  QString taskName;  // the background task's
};

// None: the arguments ask for the interactive start.
std::optional<HeadlessCommand> parseHeadlessCommand(const QStringList& arguments);

// Runs one command on the event loop. `finish` is called once with the exit
// code when the process should end; a started service never calls it and
// keeps what it made until the host's own exit.
class HeadlessRunner {
 public:
  HeadlessRunner(HeadlessCommand command, HeadlessEntryOptions options, std::function<void(int)> finish);
  // Starts the command; returns at once.
  void start();
  const ServiceRun& serviceRun() const { return *serviceRun_; }

 private:
  HeadlessCommand command_;
  std::shared_ptr<HeadlessEntryOptions> options_;
  std::function<void(int)> finish_;
  std::shared_ptr<ServiceRun> serviceRun_ = std::make_shared<ServiceRun>();
  std::shared_ptr<BackgroundTaskScheduler> scheduler_ = std::make_shared<BackgroundTaskScheduler>();
};

}  // namespace qirvo::app
