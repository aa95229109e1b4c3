#include "host/lib/secure_store/key_file_key_store.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "host/lib/secure_store/in_memory_key_store.h"
#include "host/lib/secure_store/mac_encrypted_secure_storage.h"
#include "host/lib/secure_store/platform_key_store.h"
#include "host/lib/secure_store/secure_storage_locations.h"
#include "tests/host/secure_store/secure_store_test_support.h"
#include "tests/support/temp_dir.h"

namespace qirvo::host {
namespace {

namespace fs = std::filesystem;
using test::modeOf;

constexpr const char* kTag = "org.qirvo.vpn.secure-storage.rsa.v1";

class KeyFileKeyStoreTest : public ::testing::Test {
 protected:
  qirvo::test::TempDir tmp{"keyfile"};
  fs::path keyDir = tmp / "parent" / "keys";
  std::vector<std::string> warnings;
  HostLogSink sink = [this](HostLogLevel level, std::string_view tag, std::string_view message) {
    if (level == HostLogLevel::warning) warnings.push_back(std::string(tag) + ": " + std::string(message));
  };
};

TEST_F(KeyFileKeyStoreTest, KeepsOnePrivateFilePerTagInAPrivateDirectory) {
  test::UmaskGuard openUmask(0);
  KeyFileKeyStore store(keyDir, sink);
  EXPECT_EQ(store.findKey(kTag).status, key_status::itemNotFound);
  EXPECT_EQ(store.addKey(kTag, "label", "PEM"), key_status::success);
  EXPECT_EQ(modeOf(keyDir), 0700u);
  EXPECT_EQ(modeOf(store.keyFilePath(kTag)), 0600u);
  EXPECT_EQ(store.keyFilePath(kTag), keyDir / "org.qirvo.vpn.secure-storage.rsa.v1.pem");

  const auto found = store.findKey(kTag);
  EXPECT_EQ(found.status, key_status::success);
  EXPECT_EQ(found.keyPem, "PEM");
  EXPECT_EQ(store.addKey(kTag, "label", "OTHER"), key_status::duplicateItem);
  EXPECT_EQ(store.findKey(kTag).keyPem, "PEM");
  EXPECT_EQ(std::distance(fs::directory_iterator(keyDir), fs::directory_iterator()), 1);  // no staging file left

  EXPECT_EQ(store.deleteKey(kTag), key_status::success);
  EXPECT_EQ(store.deleteKey(kTag), key_status::itemNotFound);
  EXPECT_EQ(store.findKey(kTag).status, key_status::itemNotFound);
}

TEST_F(KeyFileKeyStoreTest, ClosesAnExistingDirectoryToOthers) {
  fs::create_directories(keyDir);
  fs::permissions(keyDir, fs::perms(0755));
  KeyFileKeyStore store(keyDir, sink);
  ASSERT_EQ(store.addKey(kTag, "label", "PEM"), key_status::success);
  EXPECT_EQ(modeOf(keyDir), 0700u);
}

TEST_F(KeyFileKeyStoreTest, WarnsOnceThatAFileHoldsTheKey) {
  KeyFileKeyStore store(keyDir, sink);
  store.findKey(kTag);
  store.addKey(kTag, "label", "PEM");
  store.findKey(kTag);
  store.deleteKey(kTag);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("SECURE_STORAGE: "), std::string::npos);
  EXPECT_NE(warnings[0].find(keyDir.string()), std::string::npos);
}

TEST_F(KeyFileKeyStoreTest, UnreadableKeyFileIsARefusalNotAnAbsence) {
  KeyFileKeyStore store(keyDir, sink);
  fs::create_directories(store.keyFilePath(kTag) / "x");  // exists, but reads fail
  EXPECT_EQ(store.findKey(kTag).status, key_status::ioError);
  EXPECT_EQ(store.deleteKey(kTag), key_status::ioError);

  KeyFileKeyStore nowhere({}, sink);
  EXPECT_EQ(nowhere.findKey(kTag).status, key_status::notAvailable);
  EXPECT_EQ(nowhere.addKey(kTag, "l", "PEM"), key_status::notAvailable);
}

TEST_F(KeyFileKeyStoreTest, UnreadableKeyFileDoesNotRepairTheStore) {
  MacEncryptedSecureStorageSettings settings;
  settings.directory = tmp / "support";
  settings.generateKeyPem = [] { return test::testKeyPem(); };
  auto keys = std::make_shared<KeyFileKeyStore>(keyDir, sink);
  MacEncryptedSecureStorage storage(settings, keys);
  int repairs = 0;
  storage.setOnAutoRepair([&](const std::string&, const std::optional<fs::path>&) { ++repairs; });
  storage.saveMap({{"a", "1"}});
  fs::remove(keys->keyFilePath(kTag));
  fs::create_directories(keys->keyFilePath(kTag) / "x");

  EXPECT_THROW(storage.loadMap(true, true), std::exception);
  EXPECT_EQ(repairs, 0);
  EXPECT_TRUE(fs::exists(settings.directory / "secure_storage.dat"));
}

TEST_F(KeyFileKeyStoreTest, DefaultDirectoryIsASiblingOfTheDataDirectory) {
  const std::string support = (tmp / "Qirvo" / "QirvoVPN").string();
  ::setenv("QIRVO_APP_SUPPORT_DIR", support.c_str(), 1);
  ::unsetenv("QIRVO_KEY_FILE_DIR");
  EXPECT_EQ(defaultSecureStorageSettings().directory, fs::path(support));
  EXPECT_EQ(defaultKeyFileDirectory(), tmp / "Qirvo" / "QirvoVPN.keys");

  ::setenv("QIRVO_KEY_FILE_DIR", (tmp / "elsewhere").c_str(), 1);
  EXPECT_EQ(defaultKeyFileDirectory(), tmp / "elsewhere");
  ::unsetenv("QIRVO_KEY_FILE_DIR");
  ::unsetenv("QIRVO_APP_SUPPORT_DIR");
}

TEST_F(KeyFileKeyStoreTest, WithoutASessionBusTheKeyFileIsChosen) {
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string previous = saved ? saved : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  auto store = makePlatformKeyStore(keyDir, sink);
  EXPECT_NE(dynamic_cast<KeyFileKeyStore*>(store.get()), nullptr);
  if (saved) ::setenv("DBUS_SESSION_BUS_ADDRESS", previous.c_str(), 1);
}

}  // namespace
}  // namespace qirvo::host
