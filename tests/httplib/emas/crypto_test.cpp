// The request signature and data encryption against vectors computed apart from
// both the library and the stand-in, and the stand-in's own code against the same.
#include <gtest/gtest.h>

#include "httplib/vostrel/httpdns/crypto.h"
#include "httplib/vostrel/httpdns/request_builder.h"
#include "tools/standins/emas/emas_crypto.h"

namespace corvel::httpdns {
namespace {

namespace sa = qirvo::standins::emas;

const std::string kCbcEnc =
    "101112131415161718191a1b1c1d1e1fd8c5058f10324df5d94c28cd42da63461dc17a2ae8cc8d8fbac429653bca625f";
const std::string kGcmEnc =
    "000102030405060708090a0be84ec3a04421d53133b30cfa5ac65e7cd6556ec47fcf8cd4dc03c50f694baae660d45acc24b003ba1789bc4872";
const std::string kDataKey = "000102030405060708090a0b0c0d0e0f";

RandomSource fixed(const std::string& hex) {
  return [bytes = *hexDecode(hex)](uint8_t* p, size_t n) { std::copy(bytes.begin(), bytes.begin() + n, p); };
}

Params plainA() { return {{"dn", "example.test"}, {"exp", "1700000030"}, {"id", "139450"}, {"m", "0"}, {"q", "4"}}; }

TEST(EmasVectors, SignatureOfThePlainQuery) {
  EXPECT_EQ(canonicalSignString(plainA()), "dn=example.test&exp=1700000030&id=139450&m=0&q=4");
  EXPECT_EQ(*generateSignature("sign-secret", plainA()), "11fc221a806fb9ef1aa6e27ddcdebc3c216ba242443fae18496cf4121c4604b0");
  EXPECT_EQ(*generateSignature("00112233445566778899aabbccddeeff", plainA()),
            "dc0379d60122ffe8e08ecbdd4a698038364d946d51070eb56cc35f11cebc7795");
  // "s" itself and empty values stay out of the signed text.
  Params withS = plainA();
  withS["s"] = "x";
  withS["cip"] = "";
  EXPECT_EQ(canonicalSignString(withS), canonicalSignString(plainA()));
  EXPECT_EQ(generateSignature("  ", plainA()).error().text(), "empty secret key");

  const Params a = plainA();
  EXPECT_EQ(sa::canonicalForm({a.begin(), a.end()}), "dn=example.test&exp=1700000030&id=139450&m=0&q=4");
  EXPECT_EQ(sa::hmacSha256Hex("sign-secret", canonicalSignString(plainA())),
            "11fc221a806fb9ef1aa6e27ddcdebc3c216ba242443fae18496cf4121c4604b0");
  EXPECT_EQ(sa::hmacSha256Hex("00112233445566778899aabbccddeeff", canonicalSignString(plainA())),
            "dc0379d60122ffe8e08ecbdd4a698038364d946d51070eb56cc35f11cebc7795");
}

TEST(EmasVectors, EncryptedParametersAndTheirSignature) {
  const Params inner{{"dn", "example.test"}, {"q", "4"}};
  EXPECT_EQ(*encryptRequestPayload(ResolveDataMode::aesCbc128, kDataKey, inner, fixed("101112131415161718191a1b1c1d1e1f")),
            kCbcEnc);
  EXPECT_EQ(*encryptRequestPayload(ResolveDataMode::aesGcm128, kDataKey, inner, fixed("000102030405060708090a0b")),
            kGcmEnc);
  const Params signedEnc{{"enc", kCbcEnc}, {"exp", "1700000030"}, {"id", "139450"}, {"m", "1"}};
  EXPECT_EQ(*generateSignature("sign-secret", signedEnc), "ec3438a6e773dd7b1cf4401672e3160629a47edaede676767f880a70c843ab36");

  std::string key, iv, nonce;
  sa::fromHex(kDataKey, key);
  sa::fromHex("101112131415161718191a1b1c1d1e1f", iv);
  sa::fromHex("000102030405060708090a0b", nonce);
  const std::string json = R"({"dn":"example.test","q":"4"})";
  EXPECT_EQ(sa::cbcEncryptHex(key, iv, json), kCbcEnc);
  EXPECT_EQ(sa::gcmEncryptHex(key, nonce, json), kGcmEnc);
  EXPECT_EQ(sa::hmacSha256Hex("sign-secret", sa::canonicalForm({signedEnc.begin(), signedEnc.end()})),
            "ec3438a6e773dd7b1cf4401672e3160629a47edaede676767f880a70c843ab36");
}

TEST(EmasVectors, AnswersSealedByTheStandinOpen) {
  std::string key;
  sa::fromHex(kDataKey, key);
  const std::string payload = R"({"cip":"1.2.3.4"})";
  for (int mode : {1, 2}) {
    std::string hex = mode == 1 ? sa::cbcEncryptHex(key, sa::randomBytes(16), payload)
                                : sa::gcmEncryptHex(key, sa::randomBytes(12), payload);
    std::string raw;
    sa::fromHex(hex, raw);
    auto plain = decryptResponsePayload(static_cast<uint8_t>(mode), kDataKey, sa::base64(raw));
    ASSERT_TRUE(plain) << plain.error().text();
    EXPECT_EQ(std::string(plain->begin(), plain->end()), payload);
  }
}

TEST(EmasCrypto, DecryptionFaults) {
  struct Case {
    uint8_t mode;
    std::string key, text, error;
  } cases[] = {
      {1, "", "AAAA", "empty data secret key"},
      {1, "0011", "AAAA", "data secret key must be 16 bytes after decoding"},
      {1, kDataKey, "AAAA", "invalid AES-CBC payload length"},
      {2, kDataKey, "AAAA", "invalid AES-GCM payload length"},
      {2, kDataKey, base64Encode(Bytes(40, 7)), "cipher: message authentication failed"},
      {3, kDataKey, "AAAA", "unsupported resolve data mode 3"},
  };
  for (const auto& c : cases) {
    auto r = decryptResponsePayload(c.mode, c.key, c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.error) << c.error;
  }
  EXPECT_EQ(pkcs7Unpad(Bytes{}, 16).error().text(), "invalid padded payload length");
  Bytes block(16, 0);
  EXPECT_EQ(pkcs7Unpad(block, 16).error().text(), "invalid padding size");
  block.back() = 2;
  EXPECT_EQ(pkcs7Unpad(block, 16).error().text(), "invalid padding bytes");
  block[14] = 2;
  EXPECT_EQ(pkcs7Unpad(block, 16)->size(), 14u);
}

TEST(EmasCrypto, KeysAndQueryEncoding) {
  // Hex keys are their bytes; anything else is used as text.
  EXPECT_EQ(decodeSecretKey(" 0a0B ")->size(), 2u);
  EXPECT_EQ(decodeSecretKey("0a0")->size(), 3u);
  EXPECT_EQ(decodeSecretKey("xyz")->size(), 3u);
  EXPECT_FALSE(decodeDataSecretKey("zz"));
  EXPECT_EQ(encodeQuery({{"dn", "a b,c/d"}, {"id", "1"}, {"cip", ""}}), "dn=a+b,c%2Fd&id=1");
}

class StepClock final : public Clock {
 public:
  SteadyClock::time_point now() const override { return {}; }
  WallClock::time_point wallNow() const override { return WallClock::time_point(std::chrono::seconds(1700000000)); }
  bool sleepFor(const Context&, Duration) const override { return true; }
};

TEST(EmasRequest, SignedPlainAndEncryptedURLs) {
  auto clock = std::make_shared<StepClock>();
  auto config = std::make_shared<Config>();
  config->AccountID = "139450";
  config->SecretKey = "sign-secret";
  ASSERT_FALSE(config->Validate());
  config->TimeSource = clock;
  auto auth = std::make_shared<AuthManager>("sign-secret", std::chrono::seconds(30), clock);
  RequestBuilder plain(config, auth);
  EXPECT_EQ(*plain.buildResolveURL("10.0.0.1:80", {"example.test"}, "", "4"),
            "http://10.0.0.1:80/v2/d?dn=example.test&exp=1700000030&id=139450&m=0&q=4"
            "&s=11fc221a806fb9ef1aa6e27ddcdebc3c216ba242443fae18496cf4121c4604b0");
  // A blank is escaped, a comma stays, and the signature covers the raw text.
  auto url = *plain.buildResolveURL("h", {"a b,c"}, "", "");
  Params raw{{"dn", "a b,c"}, {"exp", "1700000030"}, {"id", "139450"}, {"m", "0"}};
  EXPECT_EQ(url, "http://h/v2/d?dn=a+b,c&exp=1700000030&id=139450&m=0&s=" + *generateSignature("sign-secret", raw));

  auto enc = std::make_shared<Config>(*config);
  enc->DataMode = ResolveDataMode::aesCbc128;
  enc->DataSecretKey = kDataKey;
  enc->EnableHTTPS = true;
  RequestBuilder cbc(enc, auth, fixed("101112131415161718191a1b1c1d1e1f"));
  EXPECT_EQ(*cbc.buildResolveURL("h", {"example.test"}, "", "4"),
            "https://h/v2/d?enc=" + kCbcEnc +
                "&exp=1700000030&id=139450&m=1&s=ec3438a6e773dd7b1cf4401672e3160629a47edaede676767f880a70c843ab36");
}

}  // namespace
}  // namespace corvel::httpdns
