#pragma once
// A small HTTP/1.1 origin on loopback whose answers a test scripts: slow headers,
// slow bodies, bytes that are not UTF-8, redirect chains, or no answer at all. One
// request per connection; every request it read is kept for the test to inspect.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qirvo::test {

struct OriginRequest {
  std::string method;
  std::string target;                         // path and query as sent
  std::map<std::string, std::string> headers;  // lower-case names; repeated ones joined with ","
  std::string body;
};

class ScriptedOrigin {
 public:
  class Reply {
   public:
    // Writes raw bytes; false once the client has gone.
    bool send(const std::string& bytes);
    // Waits, but returns at once when the origin stops.
    void pause(std::chrono::milliseconds d);
    // Holds the connection open without answering until the client goes or the origin stops.
    void hang();

   private:
    friend class ScriptedOrigin;
    Reply(ScriptedOrigin& origin, int fd) : origin_(origin), fd_(fd) {}
    ScriptedOrigin& origin_;
    int fd_;
  };
  using Handler = std::function<void(const OriginRequest&, Reply&)>;

  explicit ScriptedOrigin(Handler handler);
  ~ScriptedOrigin();

  uint16_t port() const { return port_; }
  std::string url(const std::string& path = "/") const;
  std::vector<OriginRequest> requests() const;
  // Blocks until n requests have been read (false after the timeout).
  bool waitForRequests(size_t n, std::chrono::milliseconds timeout) const;

  // A complete answer with Content-Length and Connection: close.
  static std::string response(int status, const std::string& body, const std::vector<std::string>& headers = {});

 private:
  void acceptLoop();
  void serve(int fd);

  Handler handler_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::thread acceptThread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<OriginRequest> requests_;
  std::vector<std::thread> workers_;
  std::vector<int> openFds_;
};

}  // namespace qirvo::test
