// The whole road of a persisted value: notifier, binding, PersistStorage,
// SecureStorage and its queue, the messenger, the host channel, encryption and
// the store file, in a temporary directory.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/state/persist/persist_providers.h"
#include "app/state/provider/persist_binding.h"
#include "app/state/records/record.h"
#include "host/lib/secure_store/in_memory_key_store.h"
#include "host/lib/secure_store/key_file_key_store.h"
#include "host/lib/secure_store/secure_storage_channel.h"
#include "host/lib/secure_store/secure_storage_error.h"
#include "tests/app/state/persist/fake_secure_host.h"
#include "tests/host/secure_store/secure_store_test_support.h"
#include "tests/support/async_probe.h"
#include "tests/support/temp_dir.h"

namespace qirvo::state {
namespace {

namespace fs = std::filesystem;
using qirvo::test::logged;
using qirvo::test::loggedCount;
using qirvo::test::spinUntil;

struct Sample {
  std::string name = "none";
  std::int64_t count = 0;
  QIRVO_RECORD(Sample, name, count)
};

class SampleStore : public Notifier<Sample> {
 public:
  Sample build() override {
    auto storage = ref().read(persistStorageProvider);
    binding = bindPersistence(
        *this, &ref().container(), storage, "sample", [](const Sample& s) { return s.toJson().dump(); },
        [](const std::string& text) { return Sample::fromJson(records::Json::parse(text)); }, storage->nowFunction());
    return Sample{};
  }
  void set(Sample s) { setState(std::move(s)); }
  std::shared_ptr<PersistBinding<Sample>> binding;
};
const NotifierProvider<SampleStore> sampleProvider{"sampleProvider", Lifetime::keepAlive};

// One run of both sides: a messenger, the host's channel object and a container.
struct AppAndHost {
  AppAndHost(const fs::path& dir, std::shared_ptr<host::KeyStore> keys) {
    host::MacEncryptedSecureStorageSettings s;
    s.directory = dir;
    s.unixSeconds = [] { return int64_t{1700000000}; };
    s.generateKeyPem = [] { return host::test::testKeyPem(); };
    channel = host::registerSecureStorageChannel(messenger, s, std::move(keys));
    container = std::make_unique<ProviderContainer>(std::vector<Override>{hostMessengerProvider.overrideWithValue(&messenger)});
  }
  Sample loaded() {
    container->read(sampleProvider);
    auto binding = container->readNotifier(sampleProvider)->binding;
    EXPECT_TRUE(spinUntil([&] { return binding->loaded(); }));
    return container->read(sampleProvider);
  }
  // Waits until the host has finished every call issued so far.
  void settle() { QCoro::waitFor(container->read(secureStorageProvider)->read("flush")); }
  platform::Messenger messenger;
  std::shared_ptr<host::MacEncryptedSecureStorageChannel> channel;
  std::unique_ptr<ProviderContainer> container;
};

class PersistEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override { shell::viewerLogBuffer().clear(); }
  qirvo::test::TempDir tmp{"persist-e2e"};
  fs::path dir = tmp / "support";
  std::shared_ptr<host::InMemoryKeyStore> keys = std::make_shared<host::InMemoryKeyStore>();
  host::SecureStorageMap fileMap() {
    host::MacEncryptedSecureStorageSettings s;
    s.directory = dir;
    host::MacEncryptedSecureStorage storage(s, keys);
    return storage.loadMap(false, false);
  }
};

TEST_F(PersistEndToEndTest, AValueWrittenIsReadBackAfterARestartOfBothSides) {
  {
    AppAndHost run(dir, keys);
    EXPECT_EQ(run.loaded(), Sample{});
    run.container->readNotifier(sampleProvider)->set(Sample{.name = "\u540d\u524d", .count = 7});
    run.settle();
  }
  EXPECT_EQ(fileMap(), (host::SecureStorageMap{
                           {"qirvo_persist.sample",
                            "{\"value\":\"{\\\"name\\\":\\\"\u540d\u524d\\\",\\\"count\\\":7}\","
                            "\"destroyKey\":null,\"expireAt\":null}"}}))
      << "the exact entry inside the decrypted store";
  AppAndHost again(dir, keys);
  EXPECT_EQ(again.loaded(), (Sample{.name = "\u540d\u524d", .count = 7}));
}

TEST_F(PersistEndToEndTest, ADamagedFileIsArchivedAndRebuiltAndNothingElseIsLost) {
  {
    AppAndHost run(dir, keys);
    run.loaded();
    run.container->readNotifier(sampleProvider)->set(Sample{.name = "a", .count = 1});
    run.settle();
  }
  qirvo::test::writeFile(dir / "unrelated.txt", "keep me");
  qirvo::test::writeFile(dir / "secure_storage.dat", "{\"version\":1,\"truncated");
  AppAndHost run(dir, keys);
  EXPECT_EQ(run.loaded(), Sample{}) << "the store starts afresh";
  ASSERT_TRUE(spinUntil([&] { return loggedCount("已自动归档重建") > 0; }));
  EXPECT_EQ(loggedCount("[ERROR] [STORAGE] macOS 加密存储无法解密，已自动归档重建: reason="), 1u);
  EXPECT_EQ(loggedCount(", archived=true"), 1u);
  EXPECT_TRUE(fs::exists(dir / "secure_storage.dat.corrupt.1700000000"));
  EXPECT_EQ(qirvo::test::readFile(dir / "unrelated.txt"), "keep me");
  run.container->readNotifier(sampleProvider)->set(Sample{.name = "b", .count = 2});
  run.settle();
  EXPECT_EQ(fileMap().size(), 1u) << "the rebuilt store takes new writes";
  EXPECT_EQ(keys->itemCount(), 2u) << "under a new key, the archive's key kept with it";
  EXPECT_TRUE(keys->item("org.qirvo.vpn.secure-storage.rsa.v1.corrupt.1700000000").has_value());
}

TEST_F(PersistEndToEndTest, AKeyStoreRefusalRepairsNothing) {
  {
    AppAndHost run(dir, keys);
    run.loaded();
    run.container->readNotifier(sampleProvider)->set(Sample{.name = "kept", .count = 3});
    run.settle();
  }
  const std::string before = qirvo::test::readFile(dir / "secure_storage.dat");
  keys->setFaults({.find = host::key_status::interactionNotAllowed});
  {
    AppAndHost run(dir, keys);
    EXPECT_EQ(run.loaded(), Sample{}) << "a refused read counts as nothing stored";
    const std::string status =
        host::MacEncryptedSecureStorageError::securityStatus(host::key_status::interactionNotAllowed).description();
    EXPECT_TRUE(logged("[INFO] [STORAGE] read(qirvo_persist.sample) 失败: ChannelError(MAC_ENCRYPTED_SECURE_STORAGE, " +
                       status + ", null)"));
    EXPECT_EQ(loggedCount("已自动归档重建"), 0u);
  }
  EXPECT_EQ(qirvo::test::readFile(dir / "secure_storage.dat"), before);
  EXPECT_FALSE(fs::exists(dir / "secure_storage.dat.corrupt.1700000000"));
  keys->setFaults({});
  AppAndHost later(dir, keys);
  EXPECT_EQ(later.loaded(), (Sample{.name = "kept", .count = 3})) << "once the key store answers, the value is back";
}

// A damaged key file used to fail every read and write for the rest of the run,
// each logged at info level. The key and the store it sealed are set aside, the
// store starts afresh, and the repair is logged as an error.
TEST_F(PersistEndToEndTest, ACorruptKeyFileIsArchivedWithTheStoreAndTheAppSavesAgain) {
  const fs::path keyDir = tmp / "keys";
  auto keyFiles = std::make_shared<host::KeyFileKeyStore>(keyDir, nullptr);
  {
    AppAndHost run(dir, keyFiles);
    run.loaded();
    run.container->readNotifier(sampleProvider)->set(Sample{.name = "a", .count = 1});
    run.settle();
  }
  const std::string sealed = qirvo::test::readFile(dir / "secure_storage.dat");
  const fs::path keyFile = keyFiles->keyFilePath("org.qirvo.vpn.secure-storage.rsa.v1");
  qirvo::test::writeFile(keyFile, "-----BEGIN PRIVATE KEY-----\ntruncated");
  shell::viewerLogBuffer().clear();

  AppAndHost run(dir, keyFiles);
  EXPECT_EQ(run.loaded(), Sample{});
  ASSERT_TRUE(spinUntil([&] { return loggedCount("已自动归档重建") > 0; }));
  EXPECT_EQ(loggedCount("[ERROR] [STORAGE] macOS 加密存储无法解密，已自动归档重建: reason=Stored secure storage "
                        "private key is invalid., archived=true"),
            1u);
  EXPECT_EQ(qirvo::test::readFile(dir / "secure_storage.dat.corrupt.1700000000"), sealed);
  const fs::path keptKey = keyFiles->keyFilePath("org.qirvo.vpn.secure-storage.rsa.v1.corrupt.1700000000");
  EXPECT_EQ(qirvo::test::readFile(keptKey), "-----BEGIN PRIVATE KEY-----\ntruncated");
  EXPECT_EQ(host::test::modeOf(keptKey), 0600u);

  run.container->readNotifier(sampleProvider)->set(Sample{.name = "b", .count = 2});
  run.settle();
  EXPECT_EQ(loggedCount("失败"), 0u) << "reads and writes work again";
  AppAndHost later(dir, keyFiles);
  EXPECT_EQ(later.loaded(), (Sample{.name = "b", .count = 2}));
}

}  // namespace
}  // namespace qirvo::state
