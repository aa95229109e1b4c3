#pragma once
// The process around the stand-in core: one poll loop over stdin, the signal
// descriptor, the control socket and finished background work, with timers for
// delayed replies. Single-threaded apart from the background workers, which hand
// their results back through a pipe.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tools/standins/core/journal.h"
#include "tools/standins/core/stand_in_core.h"

namespace qirvo::standin {

class CoreServer : public CoreHost {
 public:
  CoreServer(Scenario scenario, Journal& journal, std::string controlPath);
  ~CoreServer() override;

  int run();

  void writeStdout(const std::string& line) override;
  void writeStderr(const std::string& line) override;
  void after(int ms, std::function<void()> fn) override;
  void runInBackground(std::function<Json()> work, std::function<void(Json)> done) override;
  [[noreturn]] void exitProcess(int code, const std::string& reason) override;
  void setReading(bool reading) override { reading_ = reading; }

 private:
  using Clock = std::chrono::steady_clock;
  struct ControlConn {
    int fd;
    std::string buffer;
  };

  void openControlSocket();
  void startSequence();
  void readStdin();
  void processBuffered();
  void processLine(std::string line);
  void readSignal();
  void acceptControl();
  void readControl(ControlConn& conn);
  std::string controlCommand(const std::string& line);
  void drainBackground();
  void runDueTimers();
  int pollTimeoutMs() const;

  Scenario scenario_;
  Journal& journal_;
  std::string controlPath_;
  StandInCore core_;

  bool stdinOpen_ = true;
  bool reading_ = true;
  Clock::time_point readFrom_{};
  Clock::time_point lingerUntil_ = Clock::time_point::max();
  std::string stdinBuffer_;
  long linesReceived_ = 0;

  int signalFd_ = -1;
  int wakeRead_ = -1, wakeWrite_ = -1;
  int controlFd_ = -1;
  std::vector<ControlConn> controlConns_;
  std::multimap<Clock::time_point, std::function<void()>> timers_;

  std::mutex doneMutex_;
  std::vector<std::pair<std::function<void(Json)>, Json>> done_;
};

}  // namespace qirvo::standin
