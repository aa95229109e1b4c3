// The core controller's two DNS actions: what they send, their time-outs (from
// the controller's limits) and what a missing reply gives.
#include <gtest/gtest.h>

#include "app/core/controller/core_controller.h"
#include "app/core/protocol/core_client.h"
#include "app/network/dns/mac_dns_records.h"
#include "app/network/geo_init.h"
#include "app/state/async/fake_time.h"
#include "tests/support/async_probe.h"

namespace qirvo::core {
namespace {

using namespace std::chrono_literals;

// Checks the DNS actions of CoreController against a client that records each request and answers
// from a preset reply. The test sets client.reply, awaits an action, then reads the newest entry
// of sent for the method, the time-out and the payload. One controller serves the whole test, so
// the limits set midway hold for the calls after them.
class TimeoutRecordingCore : public CoreClient {
 public:
  // Ready from construction, so code that awaits ready() goes straight on.
  explicit TimeoutRecordingCore(async::TimerFactory& timers) : CoreClient(timers) { ready_.complete(); }
  std::optional<CoreReply> reply;
  std::vector<std::tuple<ActionMethod, std::optional<std::chrono::milliseconds>, Json>> sent;

  async::Completer<void> ready() const override { return ready_; }
  QCoro::Task<CoreReply> request(ActionMethod method, std::optional<std::chrono::milliseconds> timeout,
                                 Json data) override {
    sent.emplace_back(method, timeout, data);
    // A missing reply is reported at once as a time-out; the given duration is only recorded,
    // never waited for.
    co_return reply ? *reply : CoreReply(CoreNoReply::timedOut);
  }

 private:
  async::Completer<void> ready_;
};

class NoGeo : public network::GeoDataPreparer {
 public:
  QCoro::Task<network::GeoInitResult> initGeoData() override { co_return network::GeoInitResult{true, {}, {}}; }
  QCoro::Task<network::GeoInitResult> initialize(QString, bool) override {
    co_return network::GeoInitResult{true, {}, {}};
  }
};

struct CoreDnsActionsTest : testing::Test {
  // The order of these members matters: the client is built on the time and the controller on the
  // client and geo, and destruction runs in reverse.
  async::FakeTime time;
  TimeoutRecordingCore client{time};
  NoGeo geo;
  CoreController controller{client, geo,
                            {.homeDir = [] { return QStringLiteral("/home/core"); },
                             .setupParams = [] { return SetupParams{}; },
                             .cpuProfileEnabled = [] { return false; },
                             .logImportant = {},
                             .recordError = {},
                             .addRuntimeLog = {}}};

  template <typename T>
  T await(QCoro::Task<T> task) {
    // The task runs under a probe while spinUntil waits for it, so a test body that is no
    // coroutine can still use its result.
    auto p = test::startProbe(std::move(task));
    EXPECT_TRUE(test::spinUntil([&] { return p.done(); }));
    return p.value();
  }
};

TEST_F(CoreDnsActionsTest, SendsTheActionsWithTheirTimeOuts) {
  client.reply = CoreReply(Json(true));
  EXPECT_TRUE(await(controller.updateDns({"1.1.1.1", "8.8.8.8"})));
  EXPECT_EQ(std::get<0>(client.sent.back()), ActionMethod::updateDns);
  EXPECT_EQ(std::get<1>(client.sent.back()), std::optional(5000ms));
  // The servers travel as one comma-joined string, not as a JSON array.
  EXPECT_EQ(std::get<2>(client.sent.back()), Json("1.1.1.1,8.8.8.8"));

  client.reply = CoreReply(Json{{"success", true}});
  // The quotes in the service name show that it is escaped inside the JSON text.
  EXPECT_EQ(await(controller.setMacOsNetworkServiceDns("Wi-Fi \"x\"", {})), (network::ServiceDnsResult{true, {}, {}, {}}));
  EXPECT_EQ(std::get<0>(client.sent.back()), ActionMethod::setMacOsNetworkServiceDns);
  EXPECT_EQ(std::get<1>(client.sent.back()), std::optional(8000ms));
  // A JSON text, "serviceName" first.
  EXPECT_EQ(std::get<2>(client.sent.back()), Json(R"({"serviceName":"Wi-Fi \"x\"","dnsServers":[]})"));

  // Changes the limits of a controller already in use; 50 and 80 differ so that each action is
  // seen to take its own.
  controller.setLimits({.updateDnsTimeout = 50ms, .serviceDnsTimeout = 80ms});
  client.reply.reset();
  EXPECT_FALSE(await(controller.updateDns({"1.1.1.1"})));
  EXPECT_EQ(std::get<1>(client.sent.back()), std::optional(50ms));
  // Without a reply the result equals a default-built one, with no error text made up for the
  // time-out.
  EXPECT_EQ(await(controller.setMacOsNetworkServiceDns("Wi-Fi", {"223.5.5.5"})), (network::ServiceDnsResult{}));
  EXPECT_EQ(std::get<1>(client.sent.back()), std::optional(80ms));

  // Replies of another type count as none.
  client.reply = CoreReply(Json("true"));
  EXPECT_FALSE(await(controller.updateDns({"1.1.1.1"})));
  client.reply = CoreReply(Json::array({1}));
  // The array holds no success field to read, so the action reports failure.
  EXPECT_FALSE(await(controller.setMacOsNetworkServiceDns("Wi-Fi", {})).success);
}

}  // namespace
}  // namespace qirvo::core
