// Pieces the proxies tests share: a core client whose replies the test gives at
// once or holds until it answers them, and a controller over it.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/controller/core_controller.h"
#include "app/core/protocol/core_client.h"
#include "app/state/async/completer.h"
#include "app/state/async/fake_time.h"
#include "tests/support/placeholder_geo_files.h"

namespace qirvo::proxies::test {

class HeldCoreClient : public core::CoreClient {
 public:
  struct Held {
    core::ActionMethod method;
    core::Json data;
    async::Completer<std::optional<core::Json>> reply;
  };

  explicit HeldCoreClient(async::TimerFactory& timers) : CoreClient(timers) { ready_.complete(); }
  ~HeldCoreClient() override { endLifetime(); }

  // The reply of a request that is not held; none: no reply.
  std::function<std::optional<core::Json>(core::ActionMethod, const core::Json&)> answer;
  // True: the request waits in `held` until the test completes its reply.
  std::function<bool(core::ActionMethod, const core::Json&)> hold;
  std::deque<Held> held;
  std::vector<std::pair<core::ActionMethod, core::Json>> sent;

  async::Completer<void> ready() const override { return ready_; }
  QCoro::Task<core::CoreReply> request(core::ActionMethod method, std::optional<std::chrono::milliseconds>,
                                       core::Json data) override {
    sent.emplace_back(method, data);
    if (hold && hold(method, data)) {
      held.push_back(Held{method, data, {}});
      auto future = held.back().reply.future();
      std::optional<core::Json> reply = co_await std::move(future);
      co_return core::CoreReply(std::move(reply));
    }
    co_return core::CoreReply(answer ? answer(method, data) : std::nullopt);
  }

  std::size_t count(core::ActionMethod method) const {
    std::size_t n = 0;
    for (const auto& [m, d] : sent) n += m == method;
    return n;
  }

 private:
  async::Completer<void> ready_;
};

// A controller over a held client; no start phase.
struct ControllerRig {
  async::FakeTime time;
  HeldCoreClient client{time};
  qirvo::test::PlaceholderGeoFiles geo{std::filesystem::temp_directory_path() / "qirvo-proxies-geo"};
  core::CoreController controller{client, geo, core::CoreController::Sources{}};
};

}  // namespace qirvo::proxies::test
