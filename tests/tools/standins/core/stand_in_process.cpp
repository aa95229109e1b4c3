#include "tests/tools/standins/core/stand_in_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace qirvo::test {

namespace {

bool dropsVar(const std::string& kv) {
  for (const char* name : {"QIRVO_STANDIN_SCENARIO=", "QIRVO_STANDIN_JOURNAL=", "QIRVO_STANDIN_CONTROL="})
    if (kv.rfind(name, 0) == 0) return true;
  return false;
}

}  // namespace

std::string StandInProcess::binaryPath() {
  const char* dir = std::getenv("QIRVO_BIN_DIR");
  if (dir && *dir) return std::string(dir) + "/QirvoVPNCore";
  // The test programs land in the same directory as the stand-in.
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path() / "QirvoVPNCore").string();
}

StandInProcess::StandInProcess(const Options& o) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (!dropsVar(*e)) env.emplace_back(*e);
  if (!o.scenario.empty()) env.push_back("QIRVO_STANDIN_SCENARIO=" + o.scenario);
  if (!o.journal.empty()) env.push_back("QIRVO_STANDIN_JOURNAL=" + o.journal);
  if (!o.control.empty()) env.push_back("QIRVO_STANDIN_CONTROL=" + o.control);
  for (const auto& kv : o.env) env.push_back(kv);
  std::vector<char*> envp;
  for (auto& kv : env) envp.push_back(kv.data());
  envp.push_back(nullptr);
  std::string path = binaryPath();
  char* argv[] = {path.data(), nullptr};

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  int rc = posix_spawn(&pid_, path.c_str(), &fa, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) throw std::runtime_error("cannot start " + path + ": " + std::strerror(rc));
  stdin_ = in[1];
  out_.fd = out[0];
  err_.fd = err[0];
  ::signal(SIGPIPE, SIG_IGN);  // a stand-in that exited must fail our writes, not kill us
}

StandInProcess::~StandInProcess() {
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    waitExit(ms(2000));
  }
  for (int fd : {stdin_, out_.fd, err_.fd})
    if (fd >= 0) ::close(fd);
}

void StandInProcess::send(const std::string& line) {
  std::string bytes = line + "\n";
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(stdin_, p, left);
    if (n <= 0) throw std::runtime_error("write to the stand-in failed");
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void StandInProcess::request(const std::string& method, const nlohmann::json& data, const std::string& id) {
  nlohmann::ordered_json a;
  a["method"] = method;
  a["data"] = data;
  a["id"] = id;
  a["silent"] = false;
  send(a.dump());
}

std::optional<std::string> StandInProcess::readFrom(Stream& s, ms timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto nl = s.buffer.find('\n');
    if (nl != std::string::npos) {
      std::string line = s.buffer.substr(0, nl);
      s.buffer.erase(0, nl + 1);
      return line;
    }
    if (s.fd < 0) return std::nullopt;
    auto left = std::chrono::duration_cast<ms>(deadline - std::chrono::steady_clock::now()).count();
    if (left < 0) return std::nullopt;
    pollfd p{s.fd, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    char buf[65536];
    ssize_t got = ::read(s.fd, buf, sizeof buf);
    if (got <= 0) {
      ::close(s.fd);
      s.fd = -1;
      continue;
    }
    s.buffer.append(buf, static_cast<std::size_t>(got));
  }
}

std::optional<std::string> StandInProcess::readLine(ms timeout) { return readFrom(out_, timeout); }
std::optional<std::string> StandInProcess::readStderrLine(ms timeout) { return readFrom(err_, timeout); }

std::optional<nlohmann::json> StandInProcess::readJson(ms timeout) {
  auto line = readLine(timeout);
  if (!line) return std::nullopt;
  return nlohmann::json::parse(*line);
}

std::optional<nlohmann::json> StandInProcess::replyFor(const std::string& id, ms timeout) {
  for (const auto& j : seen_)
    if (j.is_object() && j.value("id", "") == id) return j;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<ms>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return std::nullopt;
    auto j = readJson(left);
    if (!j) return std::nullopt;
    seen_.push_back(*j);
    if (j->is_object() && j->value("id", "") == id) return j;
  }
}

nlohmann::json StandInProcess::call(const std::string& method, const nlohmann::json& data, ms timeout) {
  std::string id = method + "#t" + std::to_string(++nextId_);
  request(method, data, id);
  auto reply = replyFor(id, timeout);
  if (!reply) throw std::runtime_error("no reply to " + method);
  return *reply;
}

void StandInProcess::closeStdin() {
  if (stdin_ >= 0) ::close(stdin_);
  stdin_ = -1;
}

void StandInProcess::signal(int sig) {
  if (!status_) ::kill(pid_, sig);
}

std::optional<int> StandInProcess::waitExit(ms timeout) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(ms(2));
  }
}

std::string controlCommand(const std::string& socketPath, const nlohmann::json& command) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof(addr.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot connect to " + socketPath);
  }
  std::string line = command.dump() + "\n";
  if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    ::close(fd);
    throw std::runtime_error("control write failed");
  }
  std::string answer;
  char c;
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 2000) > 0 && ::read(fd, &c, 1) == 1 && c != '\n') answer.push_back(c);
  ::close(fd);
  return answer;
}

}  // namespace qirvo::test
