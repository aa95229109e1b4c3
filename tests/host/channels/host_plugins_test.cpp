// The plugin table and the adapters the application uses today.
#include "host/lib/plugins/host_plugins.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace qirvo::host {
namespace {

class RecordingRegistry final : public PluginRegistry {
 public:
  PluginRegistrar registrarForPlugin(const QString& name) override {
    names << name;
    return PluginRegistrar{messenger, name};
  }
  HostMessenger messenger;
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
    EXPECT_TRUE(registry.messenger.channelNames().contains(QString::fromLatin1(channel))) << channel;
}

TEST(HostPlugins, PathProviderAndPackageInfo) {
  test::TempDir dir("plugins");
  qputenv("QIRVO_APP_SUPPORT_DIR", dir.str().c_str());
  RecordingRegistry registry;
  RegisterGeneratedPlugins(registry);
  QVariant value;
  registry.messenger.invokeMethod(QString::fromLatin1(kPathProviderChannel), QStringLiteral("getApplicationSupportDirectory"),
                                  {}, [&](const MethodResult& r) { value = r.value(); });
  qunsetenv("QIRVO_APP_SUPPORT_DIR");
  EXPECT_EQ(value.toString().toStdString(), dir.str());
  registry.messenger.invokeMethod(QString::fromLatin1(kPackageInfoChannel), QStringLiteral("getAll"), {},
                                  [&](const MethodResult& r) { value = r.value(); });
  EXPECT_EQ(value.toMap().value(QStringLiteral("version")), QStringLiteral("0.17.5"));
  registry.messenger.invokeMethod(QString::fromLatin1(kConnectivityChannel), QStringLiteral("check"), {},
                                  [&](const MethodResult& r) { value = r.value(); });
  EXPECT_EQ(value.toStringList().size(), 1);
}

TEST(HostPlugins, PreferenceFileKeepsValuesAcrossInstances) {
  test::TempDir dir("prefs");
  const PreferenceFile file(QString::fromStdString((dir.path() / "support" / "shared_preferences.json").string()));
  auto call = [&](const QString& method, const QVariantMap& args) {
    std::optional<MethodResult> out;
    handlePreferenceStoreCall(file, {method, args}, [&](const MethodResult& r) { out = r; });
    return *out;
  };
  EXPECT_EQ(call(QStringLiteral("getAll"), {}).value().toMap(), QVariantMap{});
  EXPECT_EQ(call(QStringLiteral("set"), {{QStringLiteral("key"), QStringLiteral("flag")}, {QStringLiteral("value"), true}})
                .kind(),
            MethodResult::Kind::success);
  call(QStringLiteral("set"), {{QStringLiteral("key"), QStringLiteral("n")}, {QStringLiteral("value"), 3}});
  const PreferenceFile again(file.path());
  EXPECT_EQ(again.readAll(), (QVariantMap{{QStringLiteral("flag"), true}, {QStringLiteral("n"), 3}}));
  call(QStringLiteral("remove"), {{QStringLiteral("key"), QStringLiteral("flag")}});
  EXPECT_EQ(file.readAll(), (QVariantMap{{QStringLiteral("n"), 3}}));
  EXPECT_EQ(call(QStringLiteral("set"), {{QStringLiteral("key"), QStringLiteral("x")}}).kind(), MethodResult::Kind::error);
  EXPECT_EQ(call(QStringLiteral("frobnicate"), {}).kind(), MethodResult::Kind::notImplemented);
  call(QStringLiteral("clear"), {});
  EXPECT_TRUE(file.readAll().isEmpty());
}

}  // namespace
}  // namespace qirvo::host
