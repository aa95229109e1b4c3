#pragma once
// One connection pool: a libcurl multi handle driven by a thread of its own.
// Transfers of any number of caller threads run on it side by side, so they share
// connections (and HTTP/2 streams) safely; libcurl's connection cache must not be
// used from several threads at once.
//
// Dropping the last reference to a loop closes its idle connections: a transport
// that must connect afresh swaps in a new loop, and transfers still running keep
// the old one alive until they end.
#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "httplib/common/context.h"

namespace corvel {

class CurlLoop : public std::enable_shared_from_this<CurlLoop> {
 public:
  explicit CurlLoop(long maxIdleConnections);
  ~CurlLoop();
  CurlLoop(const CurlLoop&) = delete;
  CurlLoop& operator=(const CurlLoop&) = delete;

  // Runs the prepared easy handle to its end and blocks the caller meanwhile. When
  // ctx is done first, the transfer is dropped and CURLE_ABORTED_BY_CALLBACK is
  // returned. The handle's callbacks run on the loop's thread.
  CURLcode perform(CURL* easy, const Context& ctx);

 private:
  struct Job;
  void run();
  void finish(Job& job, CURLcode code);

  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Job>> incoming_;  // guarded by mutex_
  bool stopping_ = false;                        // guarded by mutex_
  std::vector<std::shared_ptr<Job>> active_;     // loop thread only
  std::thread thread_;
};

}  // namespace corvel
