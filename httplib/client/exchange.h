#pragma once
// One HTTP exchange with the redirects it leads to, on libcurl. Redirects are
// followed here rather than by libcurl, so that each hop is checked (scheme,
// headers for another host, method) and routed afresh.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "httplib/client/headers.h"
#include "httplib/client/transport.h"
#include "httplib/common/context.h"
#include "httplib/common/url.h"

namespace corvel {

struct ExchangePlan {
  std::string method;  // a token, sent unchanged
  Url url;
  std::string body;        // sent when not empty
  RequestHeaders headers;  // canonical names
};

// The addresses of a host name, in the order they are to be tried.
using HostResolver = std::function<Result<std::vector<std::string>>(const Context&, const std::string& host)>;

struct ExchangeRoute {
  Transport* transport = nullptr;  // settings and certificate checks
  std::shared_ptr<CurlLoop> pool;  // where the transfers run
  std::function<std::optional<Url>()> proxy;  // asked for every hop; none: direct
  // Asked for every hop: how the host that the connection goes to (the target's,
  // or the proxy's when there is one) is resolved. None: the system's resolver.
  std::function<HostResolver()> resolver;
  // Told, for every hop, the host and port the connection goes to (the target's,
  // or the proxy's) before anything is resolved or sent; none: nobody is told.
  std::function<void(const std::string& host, long port)> onConnect;
};

// Receives the final response (redirects are not shown to it).
class ResponseHandler {
 public:
  enum class Decision { readBody, stop };
  virtual ~ResponseHandler() = default;
  // An error ends the exchange with that error (phase `handler`).
  virtual Result<Decision> onHeaders(long status, const ResponseHeaders& headers) = 0;
  // An error ends the exchange with that error (phase `body`).
  virtual Error onBody(const char* data, size_t n) = 0;
};

struct ExchangeOutcome {
  enum class Phase {
    beforeHeaders,  // nothing arrived: connect, TLS, proxy, send or redirect failures
    handler,        // the handler refused the response
    body,           // the body could not be read to its end
    stopped,        // the handler chose not to read the body
    complete,
  };
  Phase phase = Phase::complete;
  Error error;  // canceledError() or deadlineExceededError() when the context ended it
  long status = 0;
  ResponseHeaders headers;
};

// Runs the exchange on the caller's thread.
ExchangeOutcome runExchange(ExchangePlan plan, ExchangeRoute route, ResponseHandler& handler, const Context& ctx);

// The same exchange hop by hop, for a caller that runs the transfers and the
// lookups where it likes: prepareHop(), then resolveHop() (which may block on the
// resolver: see needsLookup()), then the transfer of easy() on pool(), then
// finishHop() with its code; each step's outcome, when it has one, ends the
// exchange. The handler must outlive the run.
class ExchangeRun {
 public:
  ExchangeRun(ExchangePlan plan, ExchangeRoute route, ResponseHandler& handler, Context ctx);
  ~ExchangeRun();
  ExchangeRun(const ExchangeRun&) = delete;
  ExchangeRun& operator=(const ExchangeRun&) = delete;

  std::optional<ExchangeOutcome> prepareHop();
  // True when the hop's host is a name for the route's resolver.
  bool needsLookup() const;
  std::optional<ExchangeOutcome> resolveHop();
  CURL* easy() const;
  const std::shared_ptr<CurlLoop>& pool() const;
  const Context& context() const;
  // None: a redirect leads to the next hop.
  std::optional<ExchangeOutcome> finishHop(CURLcode code);
  // Ends the hop in flight and hands the pool's reference to the caller.
  std::shared_ptr<CurlLoop> release();

 private:
  struct State;
  static std::unique_ptr<State>& spareState();
  static std::unique_ptr<State> takeState();
  static void keepState(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// The headers a caller may not set: the transfer writes them itself.
bool isReservedRequestHeader(std::string_view canonicalName);

}  // namespace corvel
