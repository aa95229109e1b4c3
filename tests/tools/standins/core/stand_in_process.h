#pragma once
// The stand-in core run as a child process with its three standard streams piped,
// the way the app runs it.
#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include <nlohmann/json.hpp>

namespace qirvo::test {

class StandInProcess {
 public:
  struct Options {
    std::string scenario;  // QIRVO_STANDIN_SCENARIO; empty: unset
    std::string journal;   // QIRVO_STANDIN_JOURNAL
    std::string control;   // QIRVO_STANDIN_CONTROL
    std::vector<std::string> env;  // further "K=V"
    Options& withScenario(std::string v) { scenario = std::move(v); return *this; }
    Options& withJournal(std::string v) { journal = std::move(v); return *this; }
    Options& withControl(std::string v) { control = std::move(v); return *this; }
    Options& withEnv(std::vector<std::string> v) { env = std::move(v); return *this; }
  };
  using ms = std::chrono::milliseconds;

  explicit StandInProcess(const Options& options);
  ~StandInProcess();  // a child still running is killed and reaped
  StandInProcess(const StandInProcess&) = delete;
  StandInProcess& operator=(const StandInProcess&) = delete;

  static std::string binaryPath();

  pid_t pid() const { return pid_; }
  void send(const std::string& line);
  void request(const std::string& method, const nlohmann::json& data, const std::string& id);
  std::optional<std::string> readLine(ms timeout = ms(2000));
  std::optional<nlohmann::json> readJson(ms timeout = ms(2000));
  std::optional<std::string> readStderrLine(ms timeout = ms(2000));
  // Reads stdout until the reply with this id (events and other replies are kept aside).
  std::optional<nlohmann::json> replyFor(const std::string& id, ms timeout = ms(2000));
  // Sends a request and returns its reply.
  nlohmann::json call(const std::string& method, const nlohmann::json& data, ms timeout = ms(2000));
  const std::vector<nlohmann::json>& seen() const { return seen_; }
  void closeStdin();
  void signal(int sig);
  // Exit code, or 128 + signal number; none when still running at the deadline.
  std::optional<int> waitExit(ms timeout = ms(2000));

 private:
  struct Stream {
    int fd = -1;
    std::string buffer;
  };
  std::optional<std::string> readFrom(Stream& s, ms timeout);

  pid_t pid_ = -1;
  int stdin_ = -1;
  Stream out_, err_;
  std::optional<int> status_;
  std::vector<nlohmann::json> seen_;
  int nextId_ = 0;
};

// One command line to the stand-in's control socket; returns its answer line.
std::string controlCommand(const std::string& socketPath, const nlohmann::json& command);

}  // namespace qirvo::test
