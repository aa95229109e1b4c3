#include "host/lib/secure_store/mac_encrypted_secure_storage.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <regex>

#include "app/platform/faulting_file_operations.h"
#include "host/lib/secure_store/in_memory_key_store.h"
#include "host/lib/secure_store/key_file_key_store.h"
#include "host/lib/secure_store/secure_file_io.h"
#include "host/lib/secure_store/secure_storage_error.h"
#include "host/lib/secure_store/storage_crypto.h"
#include "host/lib/secure_store/storage_envelope.h"
#include "tests/host/secure_store/secure_store_test_support.h"
#include "tests/support/temp_dir.h"

namespace qirvo::host {
namespace {

namespace fs = std::filesystem;
using qirvo::test::readFile;
using qirvo::test::writeFile;
using test::modeOf;
using test::testKeyPem;

constexpr const char* kTag = "org.qirvo.vpn.secure-storage.rsa.v1";

// The map inside the golden file, and its exact compact plaintext.
const SecureStorageMap kGoldenMap = {
    {"auth_state", "{\"token\":\"abc\"}"}, {"config", "a/b+c="}, {"\u540d\u524d", "\u5024 \u00fc"}};
const std::string kGoldenPlaintext =
    "{\"auth_state\":\"{\\\"token\\\":\\\"abc\\\"}\",\"config\":\"a/b+c=\",\"\u540d\u524d\":\"\u5024 \u00fc\"}";

std::string errorText(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no error>";
}

std::vector<std::string> directoryNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class SecureStorageTest : public ::testing::Test {
 protected:
  qirvo::test::TempDir tmp{"securestore"};
  fs::path supportDir = tmp / "support";
  std::shared_ptr<InMemoryKeyStore> keys = std::make_shared<InMemoryKeyStore>();
  int64_t now = 1700000000;
  int keysGenerated = 0;
  std::vector<std::pair<std::string, std::optional<fs::path>>> repairs;

  MacEncryptedSecureStorageSettings settings() {
    MacEncryptedSecureStorageSettings s;
    s.directory = supportDir;
    s.unixSeconds = [this] { return now; };
    s.generateKeyPem = [this] {
      ++keysGenerated;
      return testKeyPem();
    };
    return s;
  }

  std::unique_ptr<MacEncryptedSecureStorage> makeStorage(std::shared_ptr<KeyStore> keyStore = nullptr,
                                                         std::optional<MacEncryptedSecureStorageSettings> s = {}) {
    auto storage = std::make_unique<MacEncryptedSecureStorage>(s ? *s : settings(), keyStore ? keyStore : keys);
    storage->setOnAutoRepair(
        [this](const std::string& reason, const std::optional<fs::path>& archived) { repairs.emplace_back(reason, archived); });
    return storage;
  }

  fs::path storeFile() const { return supportDir / "secure_storage.dat"; }
  fs::path archiveAt(int64_t seconds) const {
    return supportDir / ("secure_storage.dat.corrupt." + std::to_string(seconds));
  }
  // The key item kept for the archive made at `seconds`.
  static std::string archivedKeyTag(int64_t seconds) { return std::string(kTag) + ".corrupt." + std::to_string(seconds); }

  // A store file that the test key opens, holding `plaintext` as given.
  static std::string sealedWithTestKey(const std::string& plaintext) {
    const std::string aesKey = secureRandomBytes(kAesKeyBytes);
    const auto wrapped = RsaPrivateKey::fromPem(testKeyPem())->encryptOaepSha256(aesKey);
    return StorageEnvelope{1, base64Encode(*wrapped), base64Encode(aesGcmSealCombined(aesKey, plaintext))}.encode();
  }
};

TEST_F(SecureStorageTest, ValuesSurviveARestartOverTheSameDirectories) {
  const fs::path keyDir = tmp / "keys";
  const SecureStorageMap map = {{"config", "{\"a\":1}"}, {"site_code", "x"}};
  {
    auto storage = makeStorage(std::make_shared<KeyFileKeyStore>(keyDir, nullptr));
    EXPECT_TRUE(storage->loadMap(true, true).empty());
    storage->saveMap(map);
  }
  auto restarted = makeStorage(std::make_shared<KeyFileKeyStore>(keyDir, nullptr));
  EXPECT_EQ(restarted->loadMap(true, true), map);
  EXPECT_FALSE(restarted->needsRepair());
  EXPECT_EQ(keysGenerated, 1);
  // The key lives outside the data directory.
  EXPECT_EQ(directoryNames(supportDir), std::vector<std::string>{"secure_storage.dat"});
  EXPECT_TRUE(fs::exists(keyDir / (std::string(kTag) + ".pem")));
}

TEST_F(SecureStorageTest, LoadWithoutFileIsEmptyAndLeavesTheKeyStoreAlone) {
  auto storage = makeStorage();
  EXPECT_TRUE(storage->loadMap(true, true).empty());
  EXPECT_EQ(keys->findCalls(), 0);
  EXPECT_EQ(keys->addCalls(), 0);
  EXPECT_FALSE(fs::exists(supportDir));  // only a save creates the directory
}

TEST_F(SecureStorageTest, ReadsTheGoldenFileOfAnIndependentWriter) {
  fs::create_directories(supportDir);
  fs::copy_file(test::testdataPath("golden_secure_storage.dat"), storeFile());
  keys->putItem(kTag, testKeyPem());
  EXPECT_EQ(makeStorage()->loadMap(false, false), kGoldenMap);
}

TEST_F(SecureStorageTest, WritesTheExactEnvelopeFormat) {
  auto storage = makeStorage();
  storage->saveMap(kGoldenMap);
  const std::string text = readFile(storeFile());

  // Compact, members in order, standard base64; 384 wrapped bytes are 512 characters.
  static const std::regex shape(
      R"re(\{"version":1,"encryptedKey":"([A-Za-z0-9+/]{512})","payload":"([A-Za-z0-9+/]+={0,2})"\})re");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, shape)) << text;

  // Open it with plain OpenSSL calls, not with the store's own code.
  auto decode = [](const std::string& b64) {
    std::string out(b64.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
    const size_t pad = b64.size() - b64.find_last_not_of('=') - 1;
    out.resize(static_cast<size_t>(n) - pad);
    return out;
  };
  const std::string wrapped = decode(m[1]);
  const std::string payload = decode(m[2]);
  ASSERT_EQ(wrapped.size(), 384u);
  ASSERT_EQ(payload.size(), 12 + kGoldenPlaintext.size() + 16);

  BIO* bio = BIO_new_mem_buf(testKeyPem().data(), static_cast<int>(testKeyPem().size()));
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(pkey, nullptr);
  EVP_PKEY_CTX* rsa = EVP_PKEY_CTX_new(pkey, nullptr);
  ASSERT_EQ(EVP_PKEY_decrypt_init(rsa), 1);
  EVP_PKEY_CTX_set_rsa_padding(rsa, RSA_PKCS1_OAEP_PADDING);
  EVP_PKEY_CTX_set_rsa_oaep_md(rsa, EVP_sha256());
  EVP_PKEY_CTX_set_rsa_mgf1_md(rsa, EVP_sha256());
  unsigned char aesKey[512];
  size_t aesKeyLen = sizeof aesKey;
  ASSERT_EQ(EVP_PKEY_decrypt(rsa, aesKey, &aesKeyLen, reinterpret_cast<const unsigned char*>(wrapped.data()),
                             wrapped.size()),
            1);
  EVP_PKEY_CTX_free(rsa);
  EVP_PKEY_free(pkey);
  ASSERT_EQ(aesKeyLen, 32u);

  const auto* p = reinterpret_cast<const unsigned char*>(payload.data());
  const size_t ctLen = payload.size() - 28;
  std::string plain(ctLen, '\0');
  EVP_CIPHER_CTX* gcm = EVP_CIPHER_CTX_new();
  int len = 0;
  ASSERT_EQ(EVP_DecryptInit_ex(gcm, EVP_aes_256_gcm(), nullptr, aesKey, p), 1);
  ASSERT_EQ(EVP_DecryptUpdate(gcm, reinterpret_cast<unsigned char*>(plain.data()), &len, p + 12, static_cast<int>(ctLen)), 1);
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(gcm, EVP_CTRL_GCM_SET_TAG, 16, const_cast<unsigned char*>(p + 12 + ctLen)), 1);
  EXPECT_EQ(EVP_DecryptFinal_ex(gcm, nullptr, &len), 1);
  EVP_CIPHER_CTX_free(gcm);
  EXPECT_EQ(plain, kGoldenPlaintext);
}

TEST_F(SecureStorageTest, EverySaveUsesAFreshKeyAndNonce) {
  auto storage = makeStorage();
  storage->saveMap({{"a", "1"}});
  const auto first = StorageEnvelope::decode(readFile(storeFile()));
  storage->saveMap({{"a", "1"}});
  const auto second = StorageEnvelope::decode(readFile(storeFile()));
  EXPECT_NE(first.encryptedKey, second.encryptedKey);
  EXPECT_NE(first.payload.substr(0, 16), second.payload.substr(0, 16));
  EXPECT_EQ(storage->loadMap(false, false), (SecureStorageMap{{"a", "1"}}));
  EXPECT_EQ(keysGenerated, 1);  // the RSA key stays
}

TEST_F(SecureStorageTest, NewStoreFileIsPrivateFromTheStartWhateverTheUmask) {
  test::UmaskGuard openUmask(0);
  auto storage = makeStorage();
  storage->saveMap({{"a", "1"}});
  EXPECT_EQ(modeOf(supportDir), 0700u);
  EXPECT_EQ(modeOf(storeFile()), 0600u);
  storage->saveMap({{"a", "2"}});
  EXPECT_EQ(modeOf(storeFile()), 0600u);
  EXPECT_EQ(directoryNames(supportDir), std::vector<std::string>{"secure_storage.dat"});  // no temporary left
}

TEST_F(SecureStorageTest, TemporaryFileIsPrivateBeforeItIsMovedIntoPlace) {
  test::UmaskGuard openUmask(0);
  fs::create_directories(supportDir);
  writeFile(storeFile(), "previous");
  bool seen = false;
  writeFileAtomically(storeFile(), "new content", [&](const fs::path& temporary) {
    seen = true;
    EXPECT_EQ(temporary.parent_path(), supportDir);
    EXPECT_EQ(modeOf(temporary), 0600u);
    EXPECT_EQ(readFile(temporary), "new content");
    EXPECT_EQ(readFile(storeFile()), "previous");
  });
  EXPECT_TRUE(seen);
  EXPECT_EQ(readFile(storeFile()), "new content");
}

TEST_F(SecureStorageTest, AFailedSaveAtAnyFileStepKeepsThePreviousStore) {
  using platform::FileCall;
  struct Case {
    const char* name;
    FileCall call;
    int error;
    int nth;
  };
  const std::vector<Case> cases = {
      {"temporary file", FileCall::open, EACCES, 1},
      {"disk full", FileCall::write, ENOSPC, 1},
      {"flush", FileCall::fsync, EIO, 1},
      {"rename", FileCall::rename, EIO, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto files = std::make_shared<platform::FaultingFileOperations>();
    auto s = settings();
    s.fileOperations = files;
    auto storage = makeStorage(nullptr, s);
    storage->saveMap({{"a", "1"}});
    files->failAt(c.call, c.error, c.nth);
    try {
      storage->saveMap({{"a", "2"}});
      ADD_FAILURE() << "no failure reported";
    } catch (const SecureStoragePlatformError& e) {
      EXPECT_EQ(e.domain(), SecureStoragePlatformError::Domain::fileSystem);
      EXPECT_EQ(e.systemError(), c.error);
    }
    EXPECT_EQ(storage->loadMap(false, false), (SecureStorageMap{{"a", "1"}}));
    EXPECT_EQ(directoryNames(supportDir), std::vector<std::string>{"secure_storage.dat"});
  }
}

TEST_F(SecureStorageTest, OneSaveIsOneDurableWrite) {
  auto files = std::make_shared<platform::FaultingFileOperations>();
  auto s = settings();
  s.fileOperations = files;
  auto storage = makeStorage(nullptr, s);
  storage->saveMap({{"a", "1"}});
  storage->saveMap({{"a", "2"}});
  EXPECT_EQ(files->count(platform::FileCall::fsync), 4) << "the file and its directory, once per save";
  EXPECT_EQ(files->count(platform::FileCall::rename), 2);
}

TEST_F(SecureStorageTest, ALoadSeesEveryChangeOfTheFileOrTheKeyMadeBehindItsBack) {
  auto storage = makeStorage();
  storage->saveMap({{"a", "1"}});
  EXPECT_EQ(storage->loadMap(false, false), (SecureStorageMap{{"a", "1"}}));

  // Another writer (same key) replaces the file: the new content is read.
  makeStorage()->saveMap({{"a", "2"}});
  EXPECT_EQ(storage->loadMap(false, false), (SecureStorageMap{{"a", "2"}}));

  // The file holds bytes this object has opened, but the key item is another one.
  const std::string bytes = readFile(storeFile());
  EXPECT_EQ(storage->loadMap(false, false), (SecureStorageMap{{"a", "2"}}));
  keys->putItem(kTag, test::otherKeyPem());
  EXPECT_NE(errorText([&] { storage->loadMap(false, false); }), "<no error>") << "opened with the key it has now";
  EXPECT_EQ(readFile(storeFile()), bytes);

  // The key item is deleted: nothing opens the file without creating a key.
  keys->putItem(kTag, testKeyPem());
  EXPECT_EQ(storage->loadMap(false, false), (SecureStorageMap{{"a", "2"}}));
  keys->deleteKey(kTag);
  EXPECT_NE(errorText([&] { storage->loadMap(false, false); }), "<no error>");
}

TEST_F(SecureStorageTest, FailedReplacementLeavesNoTemporaryFile) {
  fs::create_directories(storeFile() / "occupied");  // rename onto a non-empty directory fails
  auto storage = makeStorage();
  EXPECT_NE(errorText([&] { storage->saveMap({{"a", "1"}}); }), "<no error>");
  EXPECT_EQ(directoryNames(supportDir), std::vector<std::string>{"secure_storage.dat"});
}

TEST_F(SecureStorageTest, SavingAnEmptyMapRemovesTheFileAndKeepsTheKey) {
  auto storage = makeStorage();
  storage->saveMap({{"a", "1"}});
  storage->saveMap({});
  EXPECT_FALSE(fs::exists(storeFile()));
  EXPECT_TRUE(keys->item(kTag).has_value());
  EXPECT_TRUE(storage->loadMap(true, true).empty());
  storage->saveMap({});  // no file: nothing to remove, no failure
  storage->deleteAll();
}

TEST_F(SecureStorageTest, SavingAnEmptyMapReportsAFileThatCannotBeRemoved) {
  // Left in place, the old values would come back on the next load.
  fs::create_directories(storeFile() / "occupied");
  auto storage = makeStorage();
  EXPECT_NE(errorText([&] { storage->saveMap({}); }), "<no error>");
  EXPECT_NE(errorText([&] { storage->deleteAll(); }), "<no error>");
}

TEST_F(SecureStorageTest, DeleteAllRemovesTheFileAndKeepsTheKey) {
  auto storage = makeStorage();
  storage->saveMap({{"a", "1"}});
  storage->deleteAll();
  EXPECT_FALSE(fs::exists(storeFile()));
  EXPECT_TRUE(keys->item(kTag).has_value());
}

struct DamageCase {
  const char* name;
  std::function<std::string(const std::string& validFile)> damage;
  std::string reason;
};

TEST_F(SecureStorageTest, DamagedContentIsArchivedAndTheStoreStartsAfresh) {
  auto editEnvelope = [](const std::function<void(nlohmann::ordered_json&)>& edit) {
    return [edit](const std::string& valid) {
      auto json = nlohmann::ordered_json::parse(valid);
      edit(json);
      return json.dump();
    };
  };
  const std::vector<DamageCase> cases = {
      {"version 2", editEnvelope([](auto& j) { j["version"] = 2; }), "Unsupported secure storage file version: 2."},
      {"line break in encryptedKey",
       editEnvelope([](auto& j) { j["encryptedKey"] = j["encryptedKey"].template get<std::string>().insert(64, "\n"); }),
       "Encrypted secure storage file is malformed."},
      {"payload outside the alphabet", editEnvelope([](auto& j) { j["payload"] = "AAAA-AAA"; }),
       "Encrypted secure storage file is malformed."},
      {"payload shorter than nonce and tag",
       editEnvelope([](auto& j) { j["payload"] = base64Encode(std::string(27, 'x')); }), "AES-GCM payload is too short."},
      {"one payload byte changed",
       editEnvelope([](auto& j) {
         auto bytes = *base64DecodeStrict(j["payload"].template get<std::string>());
         bytes[14] = static_cast<char>(bytes[14] ^ 0x01);
         j["payload"] = base64Encode(bytes);
       }),
       "AES-GCM authentication failed."},
      {"key wrapped for another key",
       editEnvelope([](auto& j) {
         j["encryptedKey"] = base64Encode(*RsaPrivateKey::fromPem(test::otherKeyPem())->encryptOaepSha256(std::string(32, 'k')));
       }),
       "Security framework failed to unwrap symmetric key."},
      {"not JSON", [](const std::string&) { return std::string("\x01garbage"); },
       "Secure storage envelope is not valid JSON."},
      {"empty file", [](const std::string&) { return std::string(); }, "Secure storage envelope is not valid JSON."},
      {"member missing", editEnvelope([](auto& j) { j.erase("payload"); }),
       "Secure storage envelope has no member \"payload\"."},
      {"member mistyped", editEnvelope([](auto& j) { j["version"] = "1"; }),
       "Secure storage envelope member \"version\" has the wrong type."},
      {"plaintext with a number", [](const std::string&) { return sealedWithTestKey("{\"a\":1}"); },
       "Decrypted secure storage data holds a value that is not a text."},
      {"plaintext not an object", [](const std::string&) { return sealedWithTestKey("[\"a\"]"); },
       "Decrypted secure storage data is not a JSON object."},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(supportDir);
    repairs.clear();
    auto storage = makeStorage();
    storage->saveMap({{"old", "value"}});
    const std::string damaged = c.damage(readFile(storeFile()));
    writeFile(storeFile(), damaged);
    writeFile(supportDir / "crash_log.json", "{}");  // a neighbour that must stay

    // Without auto-heal the failure is reported and nothing changes.
    EXPECT_EQ(errorText([&] { storage->loadMap(true, false); }), c.reason);
    EXPECT_TRUE(storage->needsRepair());
    EXPECT_EQ(readFile(storeFile()), damaged);
    EXPECT_TRUE(repairs.empty());

    ++now;
    EXPECT_TRUE(storage->loadMap(true, true).empty());
    ASSERT_EQ(repairs.size(), 1u);
    EXPECT_EQ(repairs[0].first, c.reason);
    EXPECT_EQ(repairs[0].second, archiveAt(now));
    EXPECT_EQ(readFile(archiveAt(now)), damaged);  // kept byte for byte
    EXPECT_FALSE(fs::exists(storeFile()));
    EXPECT_FALSE(keys->item(kTag).has_value());
    EXPECT_EQ(keys->item(archivedKeyTag(now)), testKeyPem()) << "the archive's key is kept with it";
    EXPECT_EQ(readFile(supportDir / "crash_log.json"), "{}");

    // A write after the repair makes a new store holding only what was written.
    auto map = storage->loadMap(true, true);
    map["fresh"] = "1";
    storage->saveMap(map);
    EXPECT_EQ(makeStorage()->loadMap(true, true), (SecureStorageMap{{"fresh", "1"}}));
    EXPECT_EQ(repairs.size(), 1u);
  }
}

TEST_F(SecureStorageTest, KeyStoreRefusalsFailTheLoadWithoutRepair) {
  for (const int32_t status : {key_status::interactionNotAllowed, key_status::authFailed, key_status::notAvailable,
                               key_status::userCanceled, key_status::ioError}) {
    SCOPED_TRACE(status);
    auto storage = makeStorage();
    keys->setFaults({});
    storage->saveMap({{"login", "token"}});
    const std::string before = readFile(storeFile());
    const int deletesBefore = keys->deleteCalls();

    keys->setFaults({.find = status});
    EXPECT_EQ(errorText([&] { storage->loadMap(true, true); }),
              "Security framework returned OSStatus " + std::to_string(status) + ".");
    // A write must not go ahead over a store it could not read either.
    EXPECT_NE(errorText([&] { storage->saveMap({{"x", "y"}}); }), "<no error>");
    EXPECT_EQ(readFile(storeFile()), before);
    EXPECT_EQ(keys->deleteCalls(), deletesBefore);
    EXPECT_TRUE(repairs.empty());

    keys->setFaults({});
    EXPECT_EQ(storage->loadMap(true, true), (SecureStorageMap{{"login", "token"}}));
  }
}

TEST_F(SecureStorageTest, KeysThatCannotBeObtainedFailTheLoadWithoutRepair) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  };
  bool generatorFails = false;
  auto s = settings();
  s.generateKeyPem = [&]() -> std::string {
    if (generatorFails) throw std::runtime_error("no entropy");
    return testKeyPem();
  };
  const std::vector<Case> cases = {
      {"creation refused", [&] { keys->deleteKey(kTag), keys->setFaults({.add = key_status::authFailed}); },
       "Security framework returned OSStatus -25293."},
      {"creation failed", [&] { keys->deleteKey(kTag), generatorFails = true; },
       "Security framework failed to create private key."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keys->setFaults({});
    generatorFails = false;
    auto storage = makeStorage(nullptr, s);
    storage->saveMap({{"a", "1"}});
    const std::string before = readFile(storeFile());
    c.arrange();
    EXPECT_EQ(errorText([&] { storage->loadMap(true, true); }), c.error);
    EXPECT_EQ(readFile(storeFile()), before);
    EXPECT_TRUE(repairs.empty());
    keys->deleteKey(kTag);
  }
}

TEST_F(SecureStorageTest, FileWhoseKeyIsGoneIsRepairedAndLeavesNoKey) {
  makeStorage()->saveMap({{"a", "1"}});
  keys->deleteKey(kTag);
  auto s = settings();
  s.generateKeyPem = [] { return test::otherKeyPem(); };  // a new key is another key
  auto storage = makeStorage(nullptr, s);
  const int addsBefore = keys->addCalls();
  EXPECT_TRUE(storage->needsRepair());
  EXPECT_EQ(keys->addCalls(), addsBefore);  // needsRepair creates nothing
  EXPECT_EQ(errorText([&] { storage->loadMap(false, false); }), "Secure storage private key is missing.");

  EXPECT_TRUE(storage->loadMap(true, true).empty());
  ASSERT_EQ(repairs.size(), 1u);
  EXPECT_EQ(repairs[0].first, "Security framework failed to unwrap symmetric key.");
  EXPECT_EQ(repairs[0].second, archiveAt(now));
  EXPECT_EQ(keys->itemCount(), 0u) << "the key made by the load never opened the archive: none is kept with it";
}

// The store's archive stays readable: its key is kept in the key store under the
// archive's name, in the key store's own protected form (here a 0600 key file
// in the key directory, never a key beside the data).
TEST_F(SecureStorageTest, RepairKeepsTheKeyThatOpensTheArchive) {
  test::UmaskGuard openUmask(0);
  auto keyFiles = std::make_shared<KeyFileKeyStore>(tmp / "keys", nullptr);
  auto storage = makeStorage(keyFiles);
  storage->saveMap({{"login", "token"}});
  const std::string livePem = readFile(keyFiles->keyFilePath(kTag));

  EXPECT_EQ(storage->repair(), archiveAt(now));
  const fs::path archivedKey = keyFiles->keyFilePath(archivedKeyTag(now));
  ASSERT_TRUE(fs::exists(archivedKey));
  EXPECT_EQ(readFile(archivedKey), livePem);
  EXPECT_EQ(modeOf(archivedKey), 0600u);
  EXPECT_EQ(modeOf(tmp / "keys"), 0700u);
  EXPECT_FALSE(fs::exists(keyFiles->keyFilePath(kTag)));
  EXPECT_EQ(directoryNames(supportDir), std::vector<std::string>{archiveAt(now).filename().string()});

  auto archiveSettings = settings();
  archiveSettings.fileName = archiveAt(now).filename().string();
  archiveSettings.keyTag = archivedKeyTag(now);
  EXPECT_EQ(makeStorage(keyFiles, archiveSettings)->loadMap(false, false), (SecureStorageMap{{"login", "token"}}));

  storage->saveMap({{"fresh", "1"}});
  EXPECT_EQ(keysGenerated, 2) << "the store goes on under a new key";
  EXPECT_EQ(readFile(archivedKey), livePem);
}

// A key item that is there but is no usable key blocked every read and write
// for good. It is now set aside with the store it sealed, and the store starts
// afresh under a new key; without a store file only the key is replaced.
TEST_F(SecureStorageTest, AnUnusableKeyIsArchivedWithItsStoreAndTheStoreStartsAfresh) {
  const std::string reason = "Stored secure storage private key is invalid.";
  for (const bool withStore : {true, false}) {
    SCOPED_TRACE(withStore ? "with a store file" : "without a store file");
    fs::remove_all(supportDir);
    keys = std::make_shared<InMemoryKeyStore>();
    repairs.clear();
    ++now;
    auto storage = makeStorage();
    if (withStore) storage->saveMap({{"old", "value"}});
    const std::string sealed = withStore ? readFile(storeFile()) : std::string();
    keys->putItem(kTag, "not a key");
    const int generated = keysGenerated;

    if (withStore) {
      EXPECT_EQ(errorText([&] { storage->loadMap(true, false); }), reason) << "without auto-heal nothing changes";
      EXPECT_TRUE(storage->needsRepair());
      EXPECT_TRUE(repairs.empty());
    }
    EXPECT_TRUE(storage->loadMap(true, true).empty());
    if (withStore) {
      ASSERT_EQ(repairs.size(), 1u);
      EXPECT_EQ(repairs[0].first, reason);
      EXPECT_EQ(repairs[0].second, archiveAt(now));
      EXPECT_EQ(readFile(archiveAt(now)), sealed);
      EXPECT_EQ(keys->item(archivedKeyTag(now)), "not a key");
      EXPECT_FALSE(keys->item(kTag).has_value());
    }

    EXPECT_EQ(errorText([&] { storage->saveMap({{"fresh", "1"}}); }), "<no error>");
    EXPECT_EQ(keysGenerated, generated + 1);
    EXPECT_EQ(makeStorage()->loadMap(true, true), (SecureStorageMap{{"fresh", "1"}}));
    ASSERT_EQ(repairs.size(), 1u) << "one repair, told once";
    if (!withStore) {
      EXPECT_EQ(repairs[0].first, reason);
      EXPECT_EQ(repairs[0].second, std::nullopt);
    }
  }
}

TEST_F(SecureStorageTest, ASecondRepairInTheSameSecondKeepsTheFirstArchive) {
  auto storage = makeStorage();
  storage->saveMap({{"first", "1"}});
  const std::string firstFile = readFile(storeFile());
  EXPECT_EQ(storage->repair(), archiveAt(now));

  storage->saveMap({{"second", "2"}});
  const std::string error = errorText([&] { storage->repair(); });
  EXPECT_NE(error.find("File exists"), std::string::npos) << error;
  EXPECT_EQ(readFile(archiveAt(now)), firstFile);
  EXPECT_TRUE(fs::exists(storeFile()));
  EXPECT_TRUE(keys->item(kTag).has_value());  // the failed repair does not drop the key
  EXPECT_EQ(storage->loadMap(false, false), (SecureStorageMap{{"second", "2"}}));

  // The same inside an automatic repair: no archive reported, the first one intact.
  writeFile(storeFile(), "damaged");
  EXPECT_TRUE(storage->loadMap(true, true).empty());
  ASSERT_EQ(repairs.size(), 1u);
  EXPECT_EQ(repairs[0].second, std::nullopt);
  EXPECT_EQ(readFile(archiveAt(now)), firstFile);
}

TEST_F(SecureStorageTest, RepairCases) {
  auto storage = makeStorage();
  EXPECT_EQ(storage->repair(), std::nullopt);  // neither file nor key

  storage->saveMap({{"a", "1"}});
  const std::string sealed = readFile(storeFile());
  // The archive's key cannot be kept: nothing is moved, the store stays as it was.
  keys->setFaults({.add = key_status::authFailed});
  EXPECT_EQ(errorText([&] { storage->repair(); }), "Security framework returned OSStatus -25293.");
  EXPECT_FALSE(fs::exists(archiveAt(now)));
  EXPECT_EQ(readFile(storeFile()), sealed);
  EXPECT_EQ(keys->itemCount(), 1u);
  keys->setFaults({.find = key_status::interactionNotAllowed});
  EXPECT_EQ(errorText([&] { storage->repair(); }), "Security framework returned OSStatus -25308.");
  EXPECT_EQ(readFile(storeFile()), sealed);

  keys->setFaults({.remove = key_status::interactionNotAllowed});
  EXPECT_EQ(errorText([&] { storage->repair(); }), "Security framework returned OSStatus -25308.");
  EXPECT_TRUE(fs::exists(archiveAt(now)));  // already moved, its key kept, when the key store refused
  EXPECT_FALSE(fs::exists(storeFile()));
  EXPECT_EQ(keys->item(archivedKeyTag(now)), testKeyPem());

  keys->setFaults({});
  EXPECT_EQ(storage->repair(), std::nullopt);
  EXPECT_EQ(keys->itemCount(), 1u);
  EXPECT_FALSE(keys->item(kTag).has_value());
}

TEST_F(SecureStorageTest, NeedsRepairWithoutFileAsksOnlyAboutTheKey) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool needsRepair;
  };
  const std::vector<Case> cases = {
      {"no key", [] {}, false},
      {"usable key", [&] { keys->putItem(kTag, testKeyPem()); }, false},
      {"item is no key", [&] { keys->putItem(kTag, "junk"); }, true},
      {"key store refuses", [&] { keys->setFaults({.find = key_status::interactionNotAllowed}); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keys = std::make_shared<InMemoryKeyStore>();
    c.arrange();
    EXPECT_EQ(makeStorage()->needsRepair(), c.needsRepair);
    EXPECT_EQ(keys->addCalls(), 0);
  }
}

TEST_F(SecureStorageTest, MissingApplicationSupportDirectoryFailsEveryOperation) {
  auto s = settings();
  s.directory.clear();
  auto storage = makeStorage(nullptr, s);
  const std::string text = "Application Support directory is unavailable.";
  EXPECT_EQ(errorText([&] { storage->loadMap(true, true); }), text);
  EXPECT_EQ(errorText([&] { storage->saveMap({{"a", "1"}}); }), text);
  EXPECT_EQ(errorText([&] { storage->deleteAll(); }), text);
  EXPECT_EQ(errorText([&] { storage->needsRepair(); }), text);
  EXPECT_EQ(errorText([&] { storage->repair(); }), text);
  EXPECT_TRUE(repairs.empty());
}

TEST_F(SecureStorageTest, CreatesAnRsa3072KeyWithItsLabel) {
  auto s = settings();
  s.generateKeyPem = nullptr;  // the real generator
  auto storage = makeStorage(nullptr, s);
  storage->saveMap({{"a", "1"}});
  const auto pem = keys->item(kTag);
  ASSERT_TRUE(pem.has_value());
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(pkey, nullptr);
  EXPECT_TRUE(EVP_PKEY_is_a(pkey, "RSA"));
  EXPECT_EQ(EVP_PKEY_get_bits(pkey), 3072);
  EVP_PKEY_free(pkey);
  EXPECT_EQ(keys->label(kTag), "QirvoVPN Secure Storage Key");
  EXPECT_EQ(storage->loadMap(false, false), (SecureStorageMap{{"a", "1"}}));
}

}  // namespace
}  // namespace qirvo::host
