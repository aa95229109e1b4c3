// The launch-at-login service over the host's channel: it sets the item only
// when it differs, and a reply that is no truth value is logged, not thrown.
#include <gtest/gtest.h>

#include <QCoroTask>

#include "app/platform/host_channel_clients.h"
#include "app/platform/messenger.h"
#include "app/shell/logging/memory_log_output.h"
#include "app/shell/ui/launch_at_startup_service.h"

namespace qirvo::shell {
namespace {

using platform::MessengerSide;

// Plays the native side with one remembered state, so that a set is visible to a later query. The
// calls are kept in order, which lets a test tell a query alone from a query followed by a set.
struct Host {
  std::optional<bool> state = false;  // none: a null reply
  QStringList calls;
  // The handler keeps a pointer to this object, so the host must be alive for each call made
  // through the messenger.
  void attach(platform::Messenger& messenger) {
    messenger.setMethodCallHandler(MessengerSide::Host, platform::kLaunchAtStartupChannel,
                                   [this](const platform::MethodCall& call, platform::MethodReply reply) {
                                     calls << call.method;
                                     if (call.method == QLatin1String("launchAtStartupSetEnabled")) {
                                       // A missing key would give an invalid QVariant, which reads
                                       // as false.
                                       state = call.arguments.toMap().value(QStringLiteral("setEnabledValue")).toBool();
                                       reply.success();
                                     } else if (state) {
                                       reply.success(*state);
                                     } else {
                                       reply.success();
                                     }
                                   });
  }
};

// The host starts at false. Updating to false takes one query; updating to true takes a second
// query and then the set, which makes three calls in all.
TEST(LaunchAtStartupService, SetsTheItemOnlyWhenItDiffers) {
  platform::Messenger messenger;
  Host host;
  host.attach(messenger);
  LaunchAtStartupService service(platform::LaunchAtStartupClient::of(messenger));
  QCoro::waitFor(service.updateStatus(false));
  EXPECT_EQ(host.calls, QStringList{"launchAtStartupIsEnabled"});
  QCoro::waitFor(service.updateStatus(true));
  EXPECT_EQ(host.calls, (QStringList{"launchAtStartupIsEnabled", "launchAtStartupIsEnabled",
                                     "launchAtStartupSetEnabled"}));
  EXPECT_EQ(host.state, true);
}

TEST(LaunchAtStartupService, ANullStateReplyIsLoggedAndNothingIsSet) {
  viewerLogBuffer().clear();
  platform::Messenger messenger;
  Host host;
  // An empty optional makes the handler answer with success but no value, which is different from
  // an error reply.
  host.state.reset();
  host.attach(messenger);
  LaunchAtStartupService service(platform::LaunchAtStartupClient::of(messenger));
  EXPECT_NO_THROW(QCoro::waitFor(service.updateStatus(true)));
  // The state is unknown, so the service must stop after the query and not set the item on a
  // guess.
  EXPECT_EQ(host.calls, QStringList{"launchAtStartupIsEnabled"});
  bool logged = false;
  for (const QString& line : viewerLogBuffer().lines())
    logged = logged || line.contains(QStringLiteral("[AUTO_LAUNCH] launch at login not updated"));
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace qirvo::shell
