#include "tools/standins/core/core_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace qirvo::standin {

namespace {

// A stand-in left running after its parent went away (ignore-sigterm mode) ends by itself.
constexpr auto kLinger = std::chrono::seconds(30);
constexpr auto kDnsLinger = std::chrono::seconds(20);  // bound on a pending DNS change after stdin closed

bool writeAll(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Characters that are no hex digits are skipped and a digit left without a partner is dropped: "ff
// 0a" gives two bytes, "abc" one.
std::string fromHex(const std::string& hex) {
  std::string out;
  int hi = -1;
  for (char c : hex) {
    int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (v < 0) continue;
    if (hi < 0) hi = v;
    else {
      out.push_back(static_cast<char>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

const char* const kGarbage[] = {
    "this line is not JSON",
    "[1,2,3]",
    R"({"method":"getIsInit","data":true,"id":"garbage#code","code":1})",
    R"({"method":"noSuchMethod","data":null,"id":"garbage#method","code":0})",
};

}  // namespace

CoreServer::CoreServer(Scenario scenario, Journal& journal, std::string controlPath)
    : scenario_(std::move(scenario)), journal_(journal), controlPath_(std::move(controlPath)),
      core_(scenario_, *this) {
  int p[2];
  if (pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead_ = p[0];
    wakeWrite_ = p[1];
  }
  // Blocked signals are read from signalFd_ in the loop instead of interrupting code. They have to
  // be blocked before the first worker thread starts, because threads inherit the mask. With
  // SIGPIPE ignored, writing to a closed pipe returns an error that writeAll reports.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  signalFd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  ::signal(SIGPIPE, SIG_IGN);
}

CoreServer::~CoreServer() {
  for (auto& c : controlConns_) ::close(c.fd);
  if (controlFd_ >= 0) {
    ::close(controlFd_);
    ::unlink(controlPath_.c_str());
  }
}

void CoreServer::writeStdout(const std::string& line) {
  journal_.record("out", line);
  if (!writeAll(1, line + "\n")) exitProcess(0, "stdout closed");
}

void CoreServer::writeStderr(const std::string& line) {
  journal_.record("err", line);
  writeAll(2, line + "\n");
}

void CoreServer::after(int ms, std::function<void()> fn) {
  timers_.emplace(Clock::now() + std::chrono::milliseconds(ms), std::move(fn));
}

void CoreServer::runInBackground(std::function<Json()> work, std::function<void(Json)> done) {
  std::thread([this, work = std::move(work), done = std::move(done)]() mutable {
    Json result = work();
    {
      std::lock_guard lock(doneMutex_);
      done_.emplace_back(std::move(done), std::move(result));
    }
    // The result is queued before the byte is written, so the woken loop finds it. If the
    // non-blocking pipe is full the byte is lost, but the pipe is then readable anyway.
    char b = 1;
    [[maybe_unused]] auto n = ::write(wakeWrite_, &b, 1);
  }).detach();
}

void CoreServer::exitProcess(int code, const std::string& reason) {
  journal_.record("note", "exit code=" + std::to_string(code) + " reason=" + reason);
  if (controlFd_ >= 0) ::unlink(controlPath_.c_str());
  ::_exit(code);  // detached workers may still run: no destructors, no atexit
}

void CoreServer::openControlSocket() {
  if (controlPath_.empty()) return;
  sockaddr_un addr{};
  // The limit leaves room for a final zero byte, which the zeroed addr supplies after the memcpy
  // below.
  if (controlPath_.size() >= sizeof(addr.sun_path)) {
    writeStderr("[STANDIN] control socket path too long");
    exitProcess(2, "bad control path");
  }
  // Only a stale socket of an earlier run is replaced, never another kind of file.
  struct stat st {};
  if (::lstat(controlPath_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(controlPath_.c_str());
  controlFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, controlPath_.c_str(), controlPath_.size());
  if (controlFd_ < 0 || ::bind(controlFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(controlFd_, 8) != 0) {
    writeStderr(std::string("[STANDIN] cannot open control socket: ") + std::strerror(errno));
    exitProcess(2, "control socket");
  }
}

void CoreServer::startSequence() {
  const StartMode& m = scenario_.start;
  journal_.record("note", "start pid=" + std::to_string(::getpid()));
  if (m.kind == StartKind::exit) core_.scriptedExit(m.exitCode, std::nullopt);
  if (m.kind == StartKind::garbage) {
    for (const char* line : kGarbage) writeStdout(line);
    // 0xFF and 0xFE never occur in UTF-8, and 0xC3 needs a continuation byte, which 0x28 is not.
    std::string bad = "{\"method\":\"getIsInit\",\"data\":\"\xff\xfe\xc3\x28\",\"id\":\"garbage#utf8\"}";
    writeStdout(bad);
  }
  for (const auto& e : scenario_.startEvents) core_.emitEvent(e["type"].get<std::string>(), e.value("data", Json()));
  if (m.kind == StartKind::delay) readFrom_ = Clock::now() + std::chrono::milliseconds(m.delayMs);
}

// Gives the time to the nearest deadline: linger end, first timer or start of reading. -1 means
// there is none, so poll waits without limit.
int CoreServer::pollTimeoutMs() const {
  auto next = lingerUntil_;
  if (!timers_.empty()) next = std::min(next, timers_.begin()->first);
  if (stdinOpen_ && reading_ && readFrom_ > Clock::now()) next = std::min(next, readFrom_);
  if (next == Clock::time_point::max()) return -1;
  // Rounding up matters: 0.4 ms cut to 0 would make the loop spin until the deadline. The cap
  // keeps the value within int; a wait of 90 s simply takes two rounds, 60 and 30.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
  return ms < 0 ? 0 : static_cast<int>(std::min<long long>(ms, 60000));
}

int CoreServer::run() {
  openControlSocket();
  startSequence();
  for (;;) {
    runDueTimers();
    if (Clock::now() >= lingerUntil_) exitProcess(0, "linger ended");
    // A DNS change still running when stdin closed ends the process once it is done.
    if (!stdinOpen_ && !scenario_.start.ignoreSigterm && core_.dnsGate().pending() == 0)
      exitProcess(0, "stdin closed, DNS changes done");
    std::vector<pollfd> fds;
    bool pollStdin = stdinOpen_ && reading_ && Clock::now() >= readFrom_;
    // Lines already read into the buffer no longer show up in poll, so without this step they
    // would wait for new input.
    if (pollStdin && stdinBuffer_.find('\n') != std::string::npos) {
      processBuffered();  // lines held back while reading was stopped
      continue;
    }
    // Slots 0 to 3 are fixed and connections start at 4. poll skips a negative descriptor, so a
    // source that is off keeps its slot.
    fds.push_back({pollStdin ? 0 : -1, POLLIN, 0});
    fds.push_back({signalFd_, POLLIN, 0});
    fds.push_back({wakeRead_, POLLIN, 0});
    fds.push_back({controlFd_, POLLIN, 0});
    for (const auto& c : controlConns_) fds.push_back({c.fd, POLLIN, 0});
    int n = ::poll(fds.data(), fds.size(), pollTimeoutMs());
    if (n < 0 && errno != EINTR) exitProcess(1, "poll failed");
    if (n <= 0) continue;
    if (fds[1].revents) readSignal();
    if (fds[2].revents) drainBackground();
    if (fds[0].revents) readStdin();
    // fds[4 + i] belongs to controlConns_[i] only while the vector is unchanged: readControl
    // merely marks a closed connection with fd -1, the erase follows after the loop, and new ones
    // are accepted last.
    for (std::size_t i = controlConns_.size(); i-- > 0;) {
      if (fds[4 + i].revents) readControl(controlConns_[i]);
    }
    std::erase_if(controlConns_, [](const ControlConn& c) { return c.fd < 0; });
    if (fds[3].revents) acceptControl();
  }
}

void CoreServer::readStdin() {
  char buf[65536];
  // One read per poll: stdin may be blocking, and a second read could hang the loop.
  ssize_t got = ::read(0, buf, sizeof buf);
  if (got < 0 && errno == EINTR) return;
  if (got <= 0) {
    stdinOpen_ = false;
    journal_.record("note", "stdin closed");
    const bool dnsPending = core_.dnsGate().pending() > 0;
    if (!scenario_.start.ignoreSigterm && !dnsPending) exitProcess(0, "stdin closed");
    // With a DNS change pending the wait is 20 s at most, and run() ends it sooner once none is
    // left, unless ignoreSigterm is set. With none pending, only the ignoreSigterm mode gets here,
    // with 30 s.
    lingerUntil_ = Clock::now() + (dnsPending ? kDnsLinger : kLinger);
    return;
  }
  stdinBuffer_.append(buf, static_cast<std::size_t>(got));
  processBuffered();
}

// Handles whole lines and erases them together at the end. Of a, b and c with newlines after a and
// b only, it takes the first two, start reaches 4, and c stays until its newline arrives.
void CoreServer::processBuffered() {
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = stdinBuffer_.find('\n', start);
    if (nl == std::string::npos) break;
    std::string line = stdinBuffer_.substr(start, nl - start);
    start = nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    processLine(std::move(line));
    // A handled line may have stopped reading: keep the rest for later.
    if (!reading_) break;
  }
  stdinBuffer_.erase(0, start);
}

void CoreServer::processLine(std::string line) {
  if (line.empty()) return;
  journal_.record("in", line);
  ++linesReceived_;
  const StartMode& m = scenario_.start;
  // The count includes the current line: with lines = 3, scriptedExit is called on the third,
  // before handleLine sees it. Empty lines do not count.
  if (m.kind == StartKind::exitAfterLines && linesReceived_ >= m.lines) core_.scriptedExit(m.exitCode, std::nullopt);
  core_.handleLine(line);
}

void CoreServer::readSignal() {
  signalfd_siginfo info{};
  while (::read(signalFd_, &info, sizeof info) == sizeof info) {
    std::string name = info.ssi_signo == SIGTERM ? "SIGTERM" : info.ssi_signo == SIGINT ? "SIGINT" : "SIGHUP";
    if (scenario_.start.ignoreSigterm) {
      journal_.record("note", name + " ignored");
      continue;
    }
    exitProcess(0, name);
  }
}

// The pipe is emptied before the queue is taken. The other way round, a result queued in between
// could lose its wake-up byte and sit there until something else woke the loop. Callbacks run
// after the lock is released, so workers are not held up.
void CoreServer::drainBackground() {
  char b[64];
  while (::read(wakeRead_, b, sizeof b) > 0) {
  }
  std::vector<std::pair<std::function<void(Json)>, Json>> ready;
  {
    std::lock_guard lock(doneMutex_);
    ready.swap(done_);
  }
  for (auto& [fn, result] : ready) fn(std::move(result));
}

void CoreServer::runDueTimers() {
  while (!timers_.empty() && timers_.begin()->first <= Clock::now()) {
    // The entry is removed before the call because fn may add timers through after(); one with 0
    // ms still runs in this pass.
    auto fn = std::move(timers_.begin()->second);
    timers_.erase(timers_.begin());
    fn();
  }
}

void CoreServer::acceptControl() {
  for (;;) {
    // The listening socket is non-blocking, so the loop ends when nobody is waiting. The accepted
    // sockets are blocking, which lets writeAll send a long answer without failing on a full
    // buffer.
    int fd = ::accept4(controlFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    controlConns_.push_back({fd, {}});
  }
}

void CoreServer::readControl(ControlConn& conn) {
  char buf[65536];
  ssize_t got = ::read(conn.fd, buf, sizeof buf);
  if (got < 0 && errno == EINTR) return;
  if (got <= 0) {
    ::close(conn.fd);
    conn.fd = -1;
    return;
  }
  conn.buffer.append(buf, static_cast<std::size_t>(got));
  std::size_t nl;
  while ((nl = conn.buffer.find('\n')) != std::string::npos) {
    std::string line = conn.buffer.substr(0, nl);
    conn.buffer.erase(0, nl + 1);
    if (line.empty()) continue;
    journal_.record("control", line);
    std::string answer = controlCommand(line) + "\n";
    writeAll(conn.fd, answer);
  }
}

// Carries out one command and returns the answer. Members of the wrong type make the JSON calls
// throw; the catch turns that into an error answer, and the server goes on.
std::string CoreServer::controlCommand(const std::string& line) {
  Json c = Json::parse(line, nullptr, false);
  if (c.is_discarded() || !c.is_object() || !c.contains("cmd") || !c["cmd"].is_string())
    return "error: a command is a JSON object with a text \"cmd\"";
  const std::string cmd = c["cmd"].get<std::string>();
  try {
    if (cmd == "event") {
      if (!c.contains("type") || !c["type"].is_string()) return "error: event needs a text \"type\"";
      core_.emitEvent(c["type"].get<std::string>(), c.value("data", Json()));
    } else if (cmd == "log") {
      core_.emitLog(c.value("level", std::string("info")), c.value("payload", std::string()));
    } else if (cmd == "stderr") {
      // fill replaces line: 5 gives "xxxxx". Each round writes lines first, then the single text,
      // so repeat 2 with lines a, b and line c gives a b c a b c.
      int repeat = c.value("repeat", 1);
      std::string text = c.contains("fill") ? std::string(c["fill"].get<std::size_t>(), 'x')
                                            : c.value("line", std::string());
      for (int i = 0; i < repeat; ++i) {
        for (const auto& l : c.value("lines", Json::array())) writeStderr(l.get<std::string>());
        if (c.contains("line") || c.contains("fill")) writeStderr(text);
      }
    } else if (cmd == "raw") {
      // hex can carry bytes that JSON text cannot, such as broken UTF-8. A newline is added in
      // both cases, and a failed write does not end the process as it does in writeStdout.
      std::string bytes = c.contains("hex") ? fromHex(c["hex"].get<std::string>()) : c.value("text", std::string());
      bool toStderr = c.value("stream", std::string("stdout")) == "stderr";
      journal_.record(toStderr ? "err" : "out", bytes);
      writeAll(toStderr ? 2 : 1, bytes + "\n");
    } else if (cmd == "panic") {
      core_.writePanic(c.value("method", std::string("getProxies")), c.value("id", std::string("")),
                       c.value("panic", std::string("runtime error: invalid memory address")),
                       c.value("stack", std::string()));
    } else if (cmd == "exit") {
      std::optional<std::vector<std::string>> lines;
      if (c.contains("stderr")) lines = c["stderr"].get<std::vector<std::string>>();
      core_.scriptedExit(c.value("code", 1), lines);
    } else if (cmd == "hold-dns") {
      core_.dnsGate().hold(c.contains("ms") ? std::optional<int>(c["ms"].get<int>()) : std::nullopt);
    } else if (cmd == "release-dns") {
      core_.dnsGate().release();
    } else if (cmd == "mute" || cmd == "unmute") {
      core_.setMuted(cmd == "mute");
    } else if (cmd == "stop-reading" || cmd == "resume-reading") {
      // Only the flag changes; run() looks at it on its next pass, and lines already buffered are
      // kept until reading resumes.
      reading_ = cmd == "resume-reading";
    } else if (cmd == "override") {
      std::string method = c.value("method", std::string());
      if (method.empty()) return "error: override needs a \"method\"";
      if (!c.contains("value") || c["value"].is_null()) core_.clearOverride(method);
      else core_.setOverride(method, MethodScript::fromJson(c["value"]));
    } else if (cmd == "state") {
      Json s = core_.stateJson();
      s["linesReceived"] = linesReceived_;
      s["reading"] = reading_;
      s["dnsPending"] = core_.dnsGate().pending();
      s["dnsHeld"] = core_.dnsGate().held();
      // Replacing broken UTF-8 keeps dump from throwing, should the state hold any.
      return "ok " + s.dump(-1, ' ', false, Json::error_handler_t::replace);
    } else {
      return "error: unknown command \"" + cmd + "\"";
    }
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
  return "ok";
}

}  // namespace qirvo::standin
