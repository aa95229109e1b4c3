// The plugin table and the adapters the application uses today.
#include "host/lib/plugins/host_plugins.h"

#include <gtest/gtest.h>

#include <QDir>

#include "app/shell/startup/app_path.h"
#include "app/shell/startup/package_info.h"
#include "app/shell/window/system.h"

#include "tests/host/host_test_channels.h"
#include "tests/support/async_probe.h"
#include "tests/support/temp_dir.h"

namespace qirvo::host {
namespace {

class RecordingRegistry final : public PluginRegistry {
 public:
  PluginRegistrar registrarForPlugin(const QString& name) override {
    names << name;
    return PluginRegistrar{channels, name};
  }
  platform::Messenger messenger;
  HostChannels channels{messenger};
  QStringList names;
};

TEST(GeneratedPlugins, NineteenInOrderWithTheirChannels) {
  RecordingRegistry registry;
  RegisterGeneratedPlugins(registry);
  ASSERT_EQ(registry.names.size(), 19);
  EXPECT_EQ(registry.names.first(), "AppLinksPlugin");
  EXPECT_EQ(registry.names.at(17), "WindowExtPlugin");
  EXPECT_EQ(registry.names.last(), "WindowManagerPlugin");
  for (const char* channel : {kPathProviderChannel, kPackageInfoChannel, kPreferenceStoreChannel, kConnectivityChannel})
    EXPECT_TRUE(registry.channels.channelNames().contains(QString::fromLatin1(channel))) << channel;
}

TEST(HostPlugins, PathProviderAndPackageInfo) {
  test::TempDir dir("plugins");
  qputenv("QIRVO_APP_SUPPORT_DIR", dir.str().c_str());
  RecordingRegistry registry;
  RegisterGeneratedPlugins(registry);
  auto value = [&](const char* channel, const char* method) {
    auto r = testing::callHost(registry.messenger, QString::fromLatin1(channel), QString::fromLatin1(method));
    return r ? r->value() : QVariant();
  };
  EXPECT_EQ(value(kPathProviderChannel, "getApplicationSupportDirectory").toString().toStdString(), dir.str());
  qunsetenv("QIRVO_APP_SUPPORT_DIR");
  EXPECT_EQ(value(kPackageInfoChannel, "getAll").toMap().value(QStringLiteral("version")), QStringLiteral("0.17.5"));
  EXPECT_EQ(value(kConnectivityChannel, "check").toStringList().size(), 1);
}

TEST(HostPlugins, TheApplicationsPackageAndPathReadersOverTheHostHalves) {
  test::TempDir dir("plugins-app");
  qputenv("QIRVO_APP_SUPPORT_DIR", dir.str().c_str());
  RecordingRegistry registry;
  RegisterGeneratedPlugins(registry);
  const shell::PackageInfo info = QCoro::waitFor(shell::readPackageInfo(shell::hostPackageInfo(registry.messenger)));
  EXPECT_EQ(info.version, "0.17.5");
  EXPECT_EQ(info.packageName, "org.qirvo.vpn");
  EXPECT_EQ(info.buildSignature, "");

  const shell::AppPath paths(std::make_shared<shell::System>(), shell::hostPathLookups(registry.messenger));
  EXPECT_EQ(QCoro::waitFor(paths.applicationSupportDirectory()).toStdString(), dir.str());
  EXPECT_EQ(QCoro::waitFor(paths.temporaryDirectory()), QDir::tempPath());
  EXPECT_FALSE(QCoro::waitFor(paths.downloadsDirectory()).isEmpty());
  qunsetenv("QIRVO_APP_SUPPORT_DIR");
}

TEST(HostPlugins, PreferenceFileKeepsValuesAcrossInstances) {
  test::TempDir dir("prefs");
  const PreferenceFile file(QString::fromStdString((dir.path() / "support" / "shared_preferences.json").string()));
  auto call = [&](const QString& method, const QVariantMap& args) {
    platform::Messenger messenger;
    messenger.setMethodCallHandler(platform::MessengerSide::Host, QStringLiteral("prefs"),
                                   [&](const MethodCall& call, MethodReply reply) { handlePreferenceStoreCall(file, call, reply); });
    return testing::callHost(messenger, QStringLiteral("prefs"), method, args).value_or(MethodResult::error({}));
  };
  EXPECT_EQ(call(QStringLiteral("getAll"), {}).value().toMap(), QVariantMap{});
  EXPECT_EQ(call(QStringLiteral("set"), {{QStringLiteral("key"), QStringLiteral("flag")}, {QStringLiteral("value"), true}})
                .kind(),
            MethodResult::Kind::Success);
  call(QStringLiteral("set"), {{QStringLiteral("key"), QStringLiteral("n")}, {QStringLiteral("value"), 3}});
  const PreferenceFile again(file.path());
  EXPECT_EQ(again.readAll(), (QVariantMap{{QStringLiteral("flag"), true}, {QStringLiteral("n"), 3}}));
  call(QStringLiteral("remove"), {{QStringLiteral("key"), QStringLiteral("flag")}});
  EXPECT_EQ(file.readAll(), (QVariantMap{{QStringLiteral("n"), 3}}));
  EXPECT_EQ(call(QStringLiteral("set"), {{QStringLiteral("key"), QStringLiteral("x")}}).kind(), MethodResult::Kind::Error);
  EXPECT_EQ(call(QStringLiteral("frobnicate"), {}).kind(), MethodResult::Kind::NotImplemented);
  call(QStringLiteral("clear"), {});
  EXPECT_TRUE(file.readAll().isEmpty());
}

}  // namespace
}  // namespace qirvo::host

namespace qirvo::host {
namespace {

TEST(HostConnectivityStream, SendsEveryChangeOfKindsButNeverTheSameListTwice) {
  platform::Messenger messenger;
  QStringList now{QStringLiteral("wifi")};
  auto handler = std::make_shared<ConnectivityStreamHandler>([&now] { return now; });
  messenger.setStreamHandler(QString::fromLatin1(kConnectivityStatusChannel), handler);
  std::vector<QStringList> events;
  platform::EventSubscription sub = messenger.listen(
      QString::fromLatin1(kConnectivityStatusChannel), {},
      {.onEvent = [&](const QVariant& e) { events.push_back(e.toStringList()); }, .onError = {}, .onDone = {}});
  auto settle = [] { qirvo::test::spinUntil([] { return false; }, std::chrono::milliseconds(20)); };
  settle();
  handler->changed();  // a reachability report without a change of kinds
  settle();
  now = {QStringLiteral("ethernet")};  // Wi-Fi to Ethernet, reachable throughout
  handler->changed();
  settle();
  handler->changed();
  settle();
  now = {QStringLiteral("none")};
  handler->changed();
  settle();
  EXPECT_EQ(events, (std::vector<QStringList>{{"wifi"}, {"ethernet"}, {"none"}}));
}

}  // namespace
}  // namespace qirvo::host
