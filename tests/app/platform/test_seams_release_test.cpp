// The release configuration's reading of the environment: this program links a
// copy of the test-seam reader built without QIRVO_TEST_SEAMS in place of the
// library's, so every setting below must keep its built-in value although its
// variable is set.
#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include "app/account/account_deletion.h"
#include "app/shell/settings/shared_settings.h"
#include "app/shell/settings/test_seams.h"
#include "app/services/endpoint/discovery_settings.h"
#include "app/services/models/site_config.h"
#include "app/services/remote_config/anti_lost_inputs_store.h"
#include "app/services/crash/crash_reporter.h"
#include "app/services/vuvadar/vuvadar_bindings.h"
#include "app/shell/startup/single_instance.h"
#include "app/state/provider/provider.h"
#include "host/lib/secure_store/secure_storage_locations.h"

namespace qirvo {
namespace {

struct SeamRow {
  const char* variable;
  const char* value;
};

const SeamRow kSeams[] = {
    {"QIRVO_VUVADAR_PATH", "/tmp/elsewhere/libevil.so"},
    {"QIRVO_ACCOUNT_DELETION_REQUEST", "POST /user/delete-account"},
    {"QIRVO_INSTANCE_ADDRESS", "127.0.0.1:4242"},
    {"QIRVO_APP_SUPPORT_DIR", "/tmp/elsewhere/support"},
    {"QIRVO_KEY_FILE_DIR", "/tmp/elsewhere/keys"},
    {"QIRVO_BACKEND_URL", "http://127.0.0.1:1"},
    {"QIRVO_DISCOVERY_INPUTS", "[]"},
    {"QIRVO_DISCOVERY_FALLBACK_DOMAIN", "elsewhere.invalid"},
    {"QIRVO_PUBLIC_DOH_SERVERS", "http://127.0.0.1:1/resolve"},
    {"QIRVO_CRASH_REPORT_DSN", "http://00@127.0.0.1:1/2"},
};

class ReleaseSeamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const SeamRow& row : kSeams) qputenv(row.variable, row.value);
  }
  void TearDown() override {
    for (const SeamRow& row : kSeams) qunsetenv(row.variable);
  }
};

TEST_F(ReleaseSeamsTest, EverySeamKeepsItsBuiltInValue) {
  const QString support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  EXPECT_FALSE(platform::testSeamsEnabled());
  EXPECT_EQ(platform::applicationSupportDirectory().toStdString(), support.toStdString());
  EXPECT_EQ(services::vuvaDarLibraryPath().toStdString(),
            QDir(services::vuvaDarExecutableDirectory()).absoluteFilePath(services::kVuvaDarLibraryFile).toStdString());
  const shell::InstanceEndpoint instance = shell::instanceEndpoint();
  EXPECT_EQ(instance.address, QHostAddress(QHostAddress::LocalHost));
  EXPECT_EQ(instance.port, 39876);
  EXPECT_NE(host::defaultKeyFileDirectory(), std::filesystem::path("/tmp/elsewhere/keys"));
  EXPECT_EQ(host::defaultKeyFileDirectory().filename().string(),
            std::filesystem::path(support.toStdString()).filename().string() + ".keys");
  state::ProviderContainer container;
  EXPECT_FALSE(container.read(account::accountDeletionRequestProvider).isSet());
}

TEST_F(ReleaseSeamsTest, TheBuiltInOutsideEndpointsStay) {
  EXPECT_NE(services::builtInSiteConfig().apiBaseUrl.find(services::kBuiltInApiDomain), std::string::npos);
  EXPECT_EQ(services::builtInSiteConfig().baseUrl, services::kBuiltInWebSite);
  EXPECT_NE(services::AntiLostDefaults::builtIn().defaultsJson.find("config.qirvo.app"), std::string::npos);
  EXPECT_EQ(services::AntiLostDefaults::builtIn().fallbackDomain, "discovery-fallback.qirvo.app");
  EXPECT_EQ(services::builtInPublicDohServers().front(), "https://dns.alidns.com/resolve");
  EXPECT_TRUE(shell::crashReportDsn().startsWith("https://")) << shell::crashReportDsn().toStdString();
}

}  // namespace
}  // namespace qirvo
