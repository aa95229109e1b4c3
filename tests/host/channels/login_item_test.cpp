// The Linux login item: an XDG autostart entry.
#include "host/lib/channels/login_item.h"

#include <gtest/gtest.h>

#include "host/lib/channels/launch_at_startup_channel.h"
#include "tests/host/host_test_channels.h"
#include "tests/support/temp_dir.h"

namespace qirvo::host {
namespace {

TEST(XdgAutostartLoginItem, SetAndClearTheEntry) {
  test::TempDir dir("autostart");
  const QString autostart = QString::fromStdString((dir.path() / "config" / "autostart").string());
  XdgAutostartLoginItem item(QStringLiteral("/opt/Qirvo VPN/bin/QirvoVPN"), autostart);
  EXPECT_FALSE(item.isEnabled());
  EXPECT_TRUE(item.setEnabled(true));
  EXPECT_TRUE(item.isEnabled());
  const std::string entry = test::readFile(item.entryPath().toStdString());
  EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  EXPECT_NE(entry.find("\nExec=\"/opt/Qirvo VPN/bin/QirvoVPN\"\n"), std::string::npos);

  // An entry the desktop has switched off does not count.
  test::writeFile(item.entryPath().toStdString(), "[Desktop Entry]\nType=Application\nHidden=true\n");
  EXPECT_FALSE(item.isEnabled());

  EXPECT_TRUE(item.setEnabled(false));
  EXPECT_FALSE(item.isEnabled());
  EXPECT_TRUE(item.setEnabled(false)) << "removing an absent entry is no failure";
}

TEST(XdgAutostartLoginItem, ExecValueQuoting) {
  struct Case {
    const char* path;
    const char* exec;
  };
  const Case cases[] = {
      {"/usr/bin/QirvoVPN", R"("/usr/bin/QirvoVPN")"},
      {"/home/a b/Q", R"("/home/a b/Q")"},
      // Characters the Exec rules reserve are escaped, then the string escaping doubles backslashes.
      {"/x/$HOME/`id`/\"q\"", R"("/x/\\$HOME/\\`id\\`/\\"q\\"")"},
      {"/x\\y", R"("/x\\\\y")"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(XdgAutostartLoginItem::execValue(QString::fromUtf8(c.path)).toStdString(), c.exec) << c.path;
}

TEST(XdgAutostartLoginItem, ChannelOverTheRealEntry) {
  test::TempDir dir("autostart");
  auto item = std::make_shared<XdgAutostartLoginItem>(QStringLiteral("/usr/bin/QirvoVPN"),
                                                      QString::fromStdString((dir.path() / "autostart").string()));
  platform::Messenger messenger;
  HostChannels channels(messenger);
  openLaunchAtStartupChannel(channels, item);
  EXPECT_EQ(channels.channelNames(), QStringList{QStringLiteral("launch_at_startup")});
  auto call = [&](const QString& method, const QVariant& args) {
    auto result = testing::callHost(messenger, QStringLiteral("launch_at_startup"), method, args);
    return result ? result->value() : QVariant(QStringLiteral("no reply"));
  };
  EXPECT_EQ(call(QStringLiteral("launchAtStartupIsEnabled"), {}), QVariant(false));
  call(QStringLiteral("launchAtStartupSetEnabled"), QVariantMap{{QStringLiteral("setEnabledValue"), true}});
  EXPECT_EQ(call(QStringLiteral("launchAtStartupIsEnabled"), {}), QVariant(true));
  call(QStringLiteral("launchAtStartupSetEnabled"), QVariantList{false});
  EXPECT_EQ(call(QStringLiteral("launchAtStartupIsEnabled"), {}), QVariant(true));
  call(QStringLiteral("launchAtStartupSetEnabled"), QVariantMap{{QStringLiteral("setEnabledValue"), false}});
  EXPECT_EQ(call(QStringLiteral("launchAtStartupIsEnabled"), {}), QVariant(false));
}

}  // namespace
}  // namespace qirvo::host
