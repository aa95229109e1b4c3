#include "tests/httplib/vostrel/fake_dns_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace corvel::vostrel::test {

FakeDnsServer::FakeDnsServer(Script script) : script_(std::move(script)) {
  for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
    udp_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(udp_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(udp_, reinterpret_cast<sockaddr*>(&a), &len);
    tcp_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(tcp_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(tcp_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(tcp_, 64) == 0) {
      port_ = ntohs(a.sin_port);
    } else {
      close(udp_);
      close(tcp_);
    }
  }
  if (port_ == 0) throw std::runtime_error("fake DNS server: no port");
  udpThread_ = std::thread([this] { serveUdp(); });
  tcpThread_ = std::thread([this] { serveTcp(); });
}

FakeDnsServer::~FakeDnsServer() {
  stop_ = true;
  udpThread_.join();
  tcpThread_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(m_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  close(udp_);
  close(tcp_);
}

size_t FakeDnsServer::clientPorts() const {
  std::lock_guard lock(m_);
  return clientPorts_.size();
}

std::vector<uint8_t> FakeDnsServer::lastQuery() const {
  std::lock_guard lock(m_);
  return lastQuery_;
}

FakeReply FakeDnsServer::reply(const ldns_pkt* query, const std::vector<std::string>& answers, int rcode,
                               const std::function<void(ldns_pkt*)>& change, int delayMs) {
  ldns_pkt* p = ldns_pkt_clone(query);
  ldns_pkt_set_qr(p, true);
  ldns_pkt_set_ra(p, true);
  ldns_pkt_set_rcode(p, static_cast<uint8_t>(rcode));
  for (const auto& line : answers) {
    ldns_rr* rr = nullptr;
    if (ldns_rr_new_frm_str(&rr, line.c_str(), 0, nullptr, nullptr) == LDNS_STATUS_OK)
      ldns_pkt_push_rr(p, LDNS_SECTION_ANSWER, rr);
  }
  if (change) change(p);
  uint8_t* wire = nullptr;
  size_t size = 0;
  ldns_pkt2wire(&wire, p, &size);
  FakeReply r{delayMs, std::vector<uint8_t>(wire, wire + size)};
  free(wire);
  ldns_pkt_free(p);
  return r;
}

void FakeDnsServer::serveUdp() {
  while (!stop_) {
    pollfd pfd{udp_, POLLIN, 0};
    if (poll(&pfd, 1, 20) <= 0) continue;
    uint8_t buf[4096];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(udp_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) continue;
    ldns_pkt* q = nullptr;
    if (ldns_wire2pkt(&q, buf, static_cast<size_t>(n)) != LDNS_STATUS_OK) continue;
    ++queries_;
    auto replies = script_(q);
    ldns_pkt_free(q);
    std::lock_guard lock(m_);
    clientPorts_.insert(ntohs(from.sin_port));
    lastQuery_.assign(buf, buf + n);
    workers_.emplace_back([this, from, replies] {
      for (const auto& r : replies) {
        if (r.delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(r.delayMs));
        if (stop_) return;
        sendto(udp_, r.bytes.data(), r.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
      }
    });
  }
}

void FakeDnsServer::serveTcp() {
  while (!stop_) {
    pollfd pfd{tcp_, POLLIN, 0};
    if (poll(&pfd, 1, 20) <= 0) continue;
    const int fd = accept(tcp_, nullptr, nullptr);
    if (fd < 0) continue;
    std::lock_guard lock(m_);
    workers_.emplace_back([this, fd] { handleTcp(fd); });
  }
}

void FakeDnsServer::handleTcp(int fd) {
  auto readAll = [&](uint8_t* p, size_t n) {
    size_t got = 0;
    while (got < n && !stop_) {
      pollfd pfd{fd, POLLIN, 0};
      if (poll(&pfd, 1, 20) <= 0) continue;
      const ssize_t k = read(fd, p + got, n - got);
      if (k <= 0) return false;
      got += static_cast<size_t>(k);
    }
    return got == n;
  };
  uint8_t len[2];
  if (readAll(len, 2)) {
    std::vector<uint8_t> msg(static_cast<size_t>(len[0]) << 8 | len[1]);
    ldns_pkt* q = nullptr;
    if (readAll(msg.data(), msg.size()) && ldns_wire2pkt(&q, msg.data(), msg.size()) == LDNS_STATUS_OK) {
      ++queries_;
      auto replies = script_(q);
      ldns_pkt_free(q);
      if (!replies.empty()) {
        const auto& r = replies.front();
        if (r.delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(r.delayMs));
        std::vector<uint8_t> out = {static_cast<uint8_t>(r.bytes.size() >> 8), static_cast<uint8_t>(r.bytes.size())};
        out.insert(out.end(), r.bytes.begin(), r.bytes.end());
        if (write(fd, out.data(), out.size()) < 0) {
        }
      }
      // Hold the connection until the client closes it (or we stop).
      uint8_t sink[64];
      while (!stop_) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 20) > 0 && read(fd, sink, sizeof sink) <= 0) break;
      }
    }
  }
  close(fd);
}

}  // namespace corvel::vostrel::test
