// The bridge codec against independently computed vectors, in both directions,
// inside the library and through its exports.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <thread>

#include <cstring>

#include "httplib/client/bridge_codec.h"
#include "httplib/include/corvel/corvel.h"
#include "tests/httplib/support/corvel_library.h"

namespace corvel {
namespace {

constexpr const char* kSecret = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr const char* kRequestFrame =
    "AAECAwQFBgcICQoLabohCPJj2JhRnDYaamtYtSB9R2iK6070+Es0ErTp28epnfwNHQZ0sXmG0WQ55FU=";
constexpr const char* kResponseFrame = "CwoJCAcGBQQDAgEAndFKSeXZFBTtk1bpk8XGf0eo9B7DmXwN9m++";
constexpr const char* kEmptyFrame = "AAAAAAAAAAAAAAAAhUFL1JqxBpccQh7VActnvw==";

std::string hex(const BridgeKey& key) {
  static const char* const d = "0123456789abcdef";
  std::string s;
  for (uint8_t b : key) {
    s += d[b >> 4];
    s += d[b & 0xF];
  }
  return s;
}

NonceSource fixedNonce(std::vector<uint8_t> nonce) {
  return [nonce](uint8_t* out, size_t n) {
    std::memcpy(out, nonce.data(), n);
    return true;
  };
}

TEST(BridgeCodec, KeysFromTheSecretMatchTheVectors) {
  const auto secret = *decodeHexManual(kSecret);
  EXPECT_EQ(hex(*deriveKey(secret, kBridgeRequestLabel)),
            "433d25266bbc88defe2036b41ae94c7326cd3afc04eab804b21f3edf1a1e1d15");
  EXPECT_EQ(hex(*deriveKey(secret, kBridgeResponseLabel)),
            "80cdc174b6b9a14008d2a6b500f884da72cba4e9578ac669e4e80123ac12d193");
  // Upper-case digits are the same secret.
  std::string upper = kSecret;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_EQ(BridgeCodec::fromSecret(upper).openKey(), BridgeCodec::fromSecret(kSecret).openKey());
  EXPECT_EQ(decodeHexManual("abc").error().text(), "codec: odd hex length");
  EXPECT_EQ(decodeHexManual("zz").error().text(), "codec: invalid hex");
}

TEST(BridgeCodec, SealsAndOpensTheVectorsInBothDirections) {
  auto app = BridgeCodec::fromSecret(kSecret, BridgeCodec::Side::application);
  auto lib = BridgeCodec::fromSecret(kSecret, BridgeCodec::Side::library);
  ASSERT_TRUE(app.enabled());
  ASSERT_TRUE(lib.enabled());

  app.setNonceSource(fixedNonce({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(*app.seal(R"({"url":"https://example.test/"})"), kRequestFrame);
  EXPECT_EQ(*lib.open(kRequestFrame), R"({"url":"https://example.test/"})");

  lib.setNonceSource(fixedNonce({11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
  EXPECT_EQ(*lib.seal(R"({"ok":true})"), kResponseFrame);
  EXPECT_EQ(*app.open(kResponseFrame), R"({"ok":true})");

  app.setNonceSource(fixedNonce(std::vector<uint8_t>(12, 0)));
  EXPECT_EQ(*app.seal(""), kEmptyFrame);
  auto empty = lib.open(kEmptyFrame);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
  // The directions use different keys.
  EXPECT_EQ(app.open(kRequestFrame).error().text(), "codec: authentication failed");
}

TEST(BridgeCodec, Base64GroupsAndTheirPadding) {
  struct Case {
    const char* text;
    std::optional<std::vector<uint8_t>> bytes;  // none: refused
  };
  using B = std::vector<uint8_t>;
  const Case cases[] = {
      {"", B{}},
      {"AQID", B{1, 2, 3}},
      {"AQI=", B{1, 2}},
      {"AQ==", B{1}},
      {"AQ\r\nID", B{1, 2, 3}},
      {"AQ=", std::nullopt},    // one padding short
      {"AQI==", std::nullopt},  // one too many
      {"A===", std::nullopt},
      {"A", std::nullopt},
      {"AQ==AQ==", std::nullopt},  // data after padding
      {"AQ\tD", std::nullopt},
      {"AQ-_", std::nullopt},
      // Longer texts, where whole groups are taken at once up to the last one.
      {"AQIDBAUGBwgJ", B{1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"AQIDBAUGBwg=", B{1, 2, 3, 4, 5, 6, 7, 8}},
      {"AQIDBAUGBw==", B{1, 2, 3, 4, 5, 6, 7}},
      {"AQID\r\nBAUGBwgJ", B{1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"AQIDBA-GBwgJ", std::nullopt},
      {"AQIDBAU=BwgJ", std::nullopt},
      {"AQIDBAUGBwgJA", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = base64Decode(c.text);
    if (!c.bytes) {
      EXPECT_FALSE(r) << c.text;
      continue;
    }
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(*r, *c.bytes) << c.text;
  }
}

TEST(BridgeCodec, EncodesLikeOpenSslAtEveryTailLength) {
  // Lengths around each multiple of three, where the last group takes one, two
  // or no padding characters.
  std::vector<uint8_t> bytes(301);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 167 + 13);
  for (size_t n : {0, 1, 2, 3, 4, 5, 6, 7, 299, 300, 301}) {
    std::string expected(4 * ((n + 2) / 3) + 1, '\0');
    expected.resize(static_cast<size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()), bytes.data(), static_cast<int>(n))));
    EXPECT_EQ(base64Encode(bytes.data(), n), expected) << n;
    auto back = base64Decode(expected);
    ASSERT_TRUE(back) << n;
    EXPECT_EQ(*back, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(n))) << n;
  }
  const uint8_t allBits[] = {0xff, 0xff, 0xff, 0xfb, 0xef};
  EXPECT_EQ(base64Encode(allBits, 3), "////");
  EXPECT_EQ(base64Encode(allBits + 3, 2), "++8=");
}

// The nonce a sealed frame starts with.
std::vector<uint8_t> nonceOf(const std::string& frame) {
  auto bytes = base64Decode(frame);
  return std::vector<uint8_t>(bytes->begin(), bytes->begin() + 12);
}

TEST(BridgeCodec, NoncesAreNeverRepeatedAcrossBatchesThreadsOrForks) {
  const auto app = BridgeCodec::fromSecret(kSecret, BridgeCodec::Side::application);
  std::set<std::vector<uint8_t>> seen;
  // Past several batches of drawn nonces.
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(seen.insert(nonceOf(*app.seal("{}"))).second) << i;
  std::vector<std::vector<uint8_t>> other;
  std::thread([&] {
    for (int i = 0; i < 40; ++i) other.push_back(nonceOf(*app.seal("{}")));
  }).join();
  for (const auto& n : other) EXPECT_TRUE(seen.insert(n).second);
  // A child must not seal with the nonces its parent drew and has not used yet.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const auto nonce = nonceOf(*app.seal("{}"));
    _exit(write(fds[1], nonce.data(), nonce.size()) == 12 ? 0 : 1);
  }
  std::vector<uint8_t> childNonce(12);
  ASSERT_EQ(read(fds[0], childNonce.data(), childNonce.size()), 12);
  int status = 0;
  waitpid(child, &status, 0);
  close(fds[0]);
  close(fds[1]);
  EXPECT_TRUE(seen.insert(childNonce).second);
  EXPECT_TRUE(seen.insert(nonceOf(*app.seal("{}"))).second);
}

TEST(BridgeCodec, RefusesDamagedFrames) {
  const auto lib = BridgeCodec::fromSecret(kSecret);
  std::string flipped = kRequestFrame;
  flipped[20] = flipped[20] == 'A' ? 'B' : 'A';
  const std::string shortFrame = base64Encode(std::vector<uint8_t>(27, 0).data(), 27);
  std::string urlSafe = kRequestFrame;
  urlSafe[urlSafe.find('+')] = '-';
  struct Case {
    std::string frame;
    const char* error;
  };
  const Case cases[] = {
      {flipped, "codec: authentication failed"},
      {shortFrame, "codec: ciphertext too short"},
      {urlSafe, "codec: invalid base64"},
      {"AAAA=AAA", "codec: invalid base64"},
      {"AAA", "codec: invalid base64"},
      {"", "codec: ciphertext too short"},
  };
  for (const auto& c : cases) {
    auto r = lib.open(c.frame);
    ASSERT_FALSE(r) << c.frame;
    EXPECT_EQ(r.error().text(), c.error) << c.frame;
  }
  // Line breaks inside a frame are skipped.
  std::string wrapped = kRequestFrame;
  wrapped.insert(40, "\r\n");
  EXPECT_TRUE(lib.open(wrapped));
}

TEST(BridgeCodec, FreshNoncesAndPassThroughWhenOff) {
  const auto app = BridgeCodec::fromSecret(kSecret, BridgeCodec::Side::application);
  const auto lib = BridgeCodec::fromSecret(kSecret);
  const auto a = *app.seal("{}"), b = *app.seal("{}");
  EXPECT_NE(a, b);
  EXPECT_EQ(*lib.open(a), "{}");
  EXPECT_EQ(*lib.open(b), "{}");
  for (const char* secret : {"", "abc", "xy", "0"}) {
    const auto off = BridgeCodec::fromSecret(secret);
    EXPECT_FALSE(off.enabled()) << secret;
    EXPECT_EQ(*off.open("plain"), "plain");
    EXPECT_EQ(*off.seal("plain"), "plain");
  }
}

// Through the exports, with the library's nonce fixed to the response vector's.
class BridgeExports : public ::testing::Test {
 protected:
  qirvo::test::CorvelLibrary& lib =
      qirvo::test::CorvelLibrary::testing({{"CORVEL_TESTING_FIXED_NONCE", "0b0a09080706050403020100"}});
};

TEST_F(BridgeExports, AnEmptyFrameTurnsHttpdnsOffAndAnswersTheVector) {
  EXPECT_EQ(lib.bridge_enabled(), 1);
  EXPECT_EQ(lib.take(lib.set_httpdns_config(kEmptyFrame)), kResponseFrame);
}

// The application's codec takes these from the public header, so they must be the exact texts.
TEST(BridgePublicHeader, CarriesTheLabelsAndTheFailureLiterals) {
  EXPECT_STREQ(CORVEL_BRIDGE_REQUEST_LABEL, "corvel-req1");
  EXPECT_STREQ(CORVEL_BRIDGE_RESPONSE_LABEL, "corvel-rsp1");
  EXPECT_STREQ(CORVEL_REQUEST_CODEC_FAILURE, R"({"error":"codec: decryption failed"})");
  EXPECT_STREQ(CORVEL_DOWNLOAD_CODEC_FAILURE, R"({"statusCode":-1,"error":"codec: decryption failed"})");
  EXPECT_STREQ(CORVEL_HTTPDNS_CODEC_FAILURE, R"({"ok":false,"error":"codec: decryption failed"})");
}

TEST_F(BridgeExports, FramesThatCannotBeOpenedGetEachExportsLiteral) {
  std::string flipped = lib.seal(R"({"url":"http://127.0.0.1:1/"})");
  flipped[16] = flipped[16] == 'A' ? 'B' : 'A';
  EXPECT_EQ(lib.open(lib.take(lib.request_sync(nullptr))), R"({"error":"codec: decryption failed"})");
  EXPECT_EQ(lib.open(lib.take(lib.request_sync(flipped.c_str()))), R"({"error":"codec: decryption failed"})");
  EXPECT_EQ(lib.open(lib.take(lib.download_to_file("not-base64!"))),
            R"({"statusCode":-1,"error":"codec: decryption failed"})");
  const std::string shortFrame = base64Encode(std::vector<uint8_t>(27, 0).data(), 27);
  EXPECT_EQ(lib.open(lib.take(lib.set_httpdns_config(shortFrame.c_str()))),
            R"({"ok":false,"error":"codec: decryption failed"})");
  // A frame that opens to the empty text reaches the request's JSON reader.
  auto answer = *parseJson(lib.open(lib.take(lib.request_sync(kEmptyFrame))));
  EXPECT_EQ(answer["id"], "");
  EXPECT_EQ(answer["error"], "解析请求参数失败: json: unexpected end of input at offset 0");
}

}  // namespace
}  // namespace corvel
