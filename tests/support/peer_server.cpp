/*
 * Runs a server program as a child in its own process group and decides from /proc whether it is
 * ready. The constructor calls start() until one attempt succeeds; start() picks ports, writes the
 * expanded files, spawns the child and waits until a listening socket's inode is also held by a
 * process of the group. The ports and the child's pid are the shared state: expand() needs the
 * ports chosen first, and a pid of zero or less means there is no child. stop() serves failed
 * starts and the destructor alike.
 */
#include "tests/support/peer_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sstream>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/platform/spawn.h"
#include "tests/support/test_ca.h"

namespace qirvo::test {

namespace {

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Tells whether the port is free at this moment; the probe socket is closed again, so nothing is
// reserved.
bool bindable(int type, uint16_t port) {
  int fd = socket(AF_INET, type, 0);
  if (fd < 0) return false;
  auto a = loopback(port);
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// The whole file, or what could be read of it: /proc entries vanish with their process.
std::string readProcFile(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  // Reads until end or error instead of asking for a size, since /proc files report none.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

// Inodes of the TCP sockets listening on this port on 127.0.0.1 or any address,
// from the kernel's table of this network namespace.
std::set<unsigned long> listeningSocketInodes(uint16_t port) {
  std::set<unsigned long> out;
  std::istringstream table(readProcFile("/proc/net/tcp"));
  std::string line;
  std::getline(table, line);  // the column names
  char wanted[8];
  // The table writes ports as four upper-case hex digits: 1053 becomes ":041D".
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    // The inode is the tenth column; the nine before it are read to get past them.
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    const bool address = local.rfind("0100007F:", 0) == 0 || local.rfind("00000000:", 0) == 0;
    const bool listening = state == "0A";
    // Eight address digits, a colon and four port digits make 13 characters, as in
    // "0100007F:041D"; the port part starts at index 8.
    if (address && listening && local.size() == 13 && local.compare(8, 5, wanted) == 0) out.insert(inode);
  }
  return out;
}

// Inodes of the sockets that the processes of a process group hold open.
std::set<unsigned long> socketInodesOfGroup(pid_t group) {
  std::set<unsigned long> out;
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const std::string base = std::string("/proc/") + e->d_name;
    const std::string stat = readProcFile(base + "/stat");  // the process may be gone meanwhile
    // The command name stands in parentheses and may hold spaces or a ')' of its own, so parsing
    // starts after the last one: "42 (a) b) S 1 42" leaves "S 1 42", whose third field is the
    // group. An empty text from a vanished process has no ')' and is skipped.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long parent = 0, pgrp = 0;
    rest >> state >> parent >> pgrp;
    if (pgrp != group) continue;
    DIR* fds = opendir((base + "/fd").c_str());
    if (!fds) continue;
    while (dirent* f = readdir(fds)) {
      char target[64] = {};
      const std::string link = base + "/fd/" + f->d_name;
      // readlink does not terminate its result; the zeroed buffer and the byte held back do.
      if (readlink(link.c_str(), target, sizeof target - 1) <= 0) continue;
      unsigned long inode = 0;
      if (std::sscanf(target, "socket:[%lu]", &inode) == 1) out.insert(inode);
    }
    closedir(fds);
  }
  closedir(proc);
  return out;
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains the placeholder is
  // not expanded again. The placeholder must not be empty.
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
}

}  // namespace

uint16_t freeLoopbackPort() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    auto a = loopback(0);
    socklen_t len = sizeof a;
    // Binding to port 0 lets the kernel choose a free TCP port, and getsockname tells which one it
    // chose.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      if (fd >= 0) close(fd);
      continue;
    }
    close(fd);
    uint16_t port = ntohs(a.sin_port);
    // The same number must be free for UDP too, as a DNS server needs both; otherwise another
    // attempt draws a new port.
    if (bindable(SOCK_DGRAM, port)) return port;
  }
  throw std::runtime_error("no free loopback port");
}

bool tcpPortAccepts(uint16_t port, std::chrono::milliseconds timeout) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  auto a = loopback(port);
  bool ok = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    // A refused connection also wakes poll, so the socket's pending error decides: 0 means
    // connected. A timeout returns 0 from poll and leaves the answer false.
    if (poll(&p, 1, static_cast<int>(timeout.count())) == 1) {
      int err = 0;
      socklen_t l = sizeof err;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l);
      ok = err == 0;
    }
  }
  close(fd);
  return ok;
}

// The directory takes its name from options_, which is declared before dir_ and so is already
// initialised.
PeerServer::PeerServer(Options options) : options_(std::move(options)), dir_(options_.name.empty() ? "peer" : options_.name) {
  // A port picked free can be taken by a parallel test's peer before this one
  // binds it: then this server fails to start (or, worse, another answers on
  // its port). Readiness therefore asks the kernel whose socket listens there,
  // and a start that fails goes again on fresh ports.
  constexpr int kAttempts = 5;
  std::string failures;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    const std::string failure = start();
    if (failure.empty()) return;
    failures += "\n--- attempt " + std::to_string(attempt) + ": " + failure;
    if (failure.rfind("timeout", 0) == 0) break;  // it runs but never listens: another go will not help
  }
  // The destructor does not run for a constructor that throws, so start() stops the child itself
  // before it reports a failure.
  throw std::runtime_error(options_.name + " did not come up:" + failures);
}

std::string PeerServer::start() {
  ports_.clear();
  for (int i = 0; i < options_.portCount; ++i) {
    uint16_t p;
    do {
      // The picker holds no reservation and may return a number twice, so repeats are drawn again.
      // It must be able to give portCount different ports, or this loop does not end.
      p = options_.pickPort();
    } while (std::find(ports_.begin(), ports_.end(), p) != ports_.end());
    ports_.push_back(p);
  }
  // Written anew on every attempt, after the ports are chosen, because the expanded text contains
  // them.
  for (const auto& [rel, content] : options_.files) writeFile(dir_.path() / rel, expand(content));
  std::vector<std::string> argv;
  for (const auto& a : options_.command) argv.push_back(expand(a));

  platform::SpawnOptions so;
  so.stdoutPath = (dir_.path() / "peer.out").string();
  so.stderrPath = so.stdoutPath;
  so.workingDirectory = dir_.str();
  // The group id then equals the child's pid, which listensOn() and the signals in stop() rely on.
  so.newProcessGroup = true;
  pid_ = platform::spawnChild(argv, so);

  // One deadline covers all the ready ports together.
  const auto deadline = std::chrono::steady_clock::now() + options_.readyTimeout;
  if (options_.readyPorts.empty()) std::this_thread::sleep_for(options_.readyDelay);
  for (int idx : options_.readyPorts) {
    while (!listensOn(port(idx))) {
      if (!running() || std::chrono::steady_clock::now() > deadline) {
        // Asked before stop(), which resets the pid and would make every failure look like an
        // exit.
        const bool exited = !running();
        std::string out = output();
        stop();
        // The constructor tests for the leading word "timeout" to end its retries, so the wording
        // matters.
        return std::string(exited ? "exited" : "timeout") + " before listening on port " + std::to_string(port(idx)) +
               ":\n" + out;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Catches a server that died during readyDelay, or after it had opened its ports.
  if (!running()) {
    std::string out = output();
    stop();
    return "exited at start:\n" + out;
  }
  return {};
}

bool PeerServer::listensOn(uint16_t port) const {
  const auto listening = listeningSocketInodes(port);
  if (listening.empty()) return false;
  // Worker processes count as well, since the whole group is searched and not just the child.
  const auto held = socketInodesOfGroup(pid_);
  return std::any_of(listening.begin(), listening.end(), [&](unsigned long inode) { return held.count(inode) > 0; });
}

PeerServer::~PeerServer() { stop(); }

bool PeerServer::running() const {
  if (pid_ <= 0) return false;
  int status;
  // Zero means the child has not changed state. The first call after an exit reaps the child and
  // later ones get an error, so both report false.
  return waitpid(pid_, &status, WNOHANG) == 0;
}

void PeerServer::stop() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGTERM);
  // Allows 200 waits of 10 ms, about two seconds, for an orderly end before the group is killed.
  for (int i = 0; i < 200; ++i) {
    int status;
    pid_t w = waitpid(pid_, &status, WNOHANG);
    // ECHILD means running() has already reaped the child.
    if (w == pid_ || (w < 0 && errno == ECHILD)) {
      kill(-pid_, SIGKILL);  // leftovers of the group (nginx workers)
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(-pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  // Makes a further stop(), such as the destructor's, do nothing.
  pid_ = -1;
}

std::string PeerServer::output() const {
  try {
    return readFile(dir_.path() / "peer.out");
  } catch (...) {
    return {};
  }
}

std::string PeerServer::expand(const std::string& text) const {
  std::string s = text;
  // The closing brace is part of the search text, so {PORT1} does not match inside {PORT10}.
  for (size_t i = 0; i < ports_.size(); ++i) replaceAll(s, "{PORT" + std::to_string(i) + "}", std::to_string(ports_[i]));
  replaceAll(s, "{DIR}", dir_.str());
  if (s.find("{CA_DIR}") != std::string::npos) replaceAll(s, "{CA_DIR}", TestCa::instance().dir().string());
  return s;
}

std::unique_ptr<PeerServer> PeerServer::nginx(const std::string& serverBlocks, int portCount) {
  return std::make_unique<PeerServer>(nginxOptions(serverBlocks, portCount));
}

PeerServer::Options PeerServer::nginxOptions(const std::string& serverBlocks, int portCount) {
  Options o;
  o.name = "nginx";
  o.portCount = portCount;
  // Every port is waited for, so the server blocks must listen on all of them or the start times
  // out.
  o.readyPorts.clear();
  for (int i = 0; i < portCount; ++i) o.readyPorts.push_back(i);
  // With "daemon off" nginx stays the direct child; if it went to the background, running() would
  // see an exit.
  o.files["nginx.conf"] =
      "daemon off;\nmaster_process on;\nworker_processes 1;\npid {DIR}/nginx.pid;\nerror_log {DIR}/error.log warn;\n"
      "user root;\nevents { worker_connections 256; }\n"
      "http {\n  access_log {DIR}/access.log;\n  client_body_temp_path {DIR}/tmp_body;\n"
      "  proxy_temp_path {DIR}/tmp_proxy;\n  fastcgi_temp_path {DIR}/tmp_fcgi;\n  uwsgi_temp_path {DIR}/tmp_uwsgi;\n"
      "  scgi_temp_path {DIR}/tmp_scgi;\n  default_type application/octet-stream;\n" +
      serverBlocks + "\n}\n";
  o.command = {"nginx", "-e", "{DIR}/error.log", "-p", "{DIR}", "-c", "{DIR}/nginx.conf"};
  // Drops the 11 characters of that line when not root. The first match is the template's own,
  // since the server blocks come later.
  if (geteuid() != 0) o.files["nginx.conf"].erase(o.files["nginx.conf"].find("user root;\n"), 11);
  return o;
}

std::unique_ptr<PeerServer> PeerServer::dnsmasq(const std::string& configLines) {
  Options o;
  o.name = "dnsmasq";
  o.files["dnsmasq.conf"] =
      "port={PORT0}\nlisten-address=127.0.0.1\nbind-interfaces\nno-resolv\nno-hosts\nno-poll\npid-file=\n"
      "log-facility=-\n" + std::string(geteuid() == 0 ? "user=root\n" : "") + configLines + "\n";
  // The -k option keeps dnsmasq in the foreground as the direct child. It serves TCP as well as
  // UDP, so the default wait on port 0 works.
  o.command = {"dnsmasq", "-k", "--conf-file={DIR}/dnsmasq.conf"};
  return std::make_unique<PeerServer>(std::move(o));
}

std::unique_ptr<PeerServer> PeerServer::tinyproxy() {
  Options o;
  o.name = "tinyproxy";
  o.files["tinyproxy.conf"] =
      "Port {PORT0}\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\nMaxClients 50\n"
      "LogFile \"{DIR}/tinyproxy.log\"\nLogLevel Info\n" +
      std::string(geteuid() == 0 ? "User root\nGroup root\n" : "");
  // Here -d keeps tinyproxy in the foreground.
  o.command = {"tinyproxy", "-d", "-c", "{DIR}/tinyproxy.conf"};
  return std::make_unique<PeerServer>(std::move(o));
}

}  // namespace qirvo::test
