// The application's codec against known frames and against the library itself.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <openssl/evp.h>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "app/services/vuvadar/vuvadar_bindings.h"
#include "app/services/vuvadar/vuvadar_bridge_codec.h"
#include "tests/app/services/vuvadar/codec_cross_check.h"

namespace qirvo::services {
namespace {
using test::crossCheck;
using test::errorOf;

constexpr const char* kSecret = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

VuvaDarBridgeCodec vectorCodec() { return *VuvaDarBridgeCodec::fromSecret(kSecret); }

VuvaDarBridgeCodec::NonceSource fixed(std::uint8_t first, std::uint8_t step) {
  return [first, step](std::uint8_t* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + step * i);
  };
}

TEST(VuvaDarBridgeCodec, SealsAndOpensTheKnownFrames) {
  auto codec = vectorCodec();
  codec.setNonceSource(fixed(0, 1));
  EXPECT_EQ(codec.seal(R"({"url":"https://example.test/"})"),
            "AAECAwQFBgcICQoLabohCPJj2JhRnDYaamtYtSB9R2iK6070+Es0ErTp28epnfwNHQZ0sXmG0WQ55FU=");
  EXPECT_EQ(codec.open("CwoJCAcGBQQDAgEAndFKSeXZFBTtk1bpk8XGf0eo9B7DmXwN9m++"), R"({"ok":true})");
  // 28 bytes: the empty text under the response key.
  EXPECT_EQ(codec.open("AAAAAAAAAAAAAAAA78JmUWcwHWbXH50t6UB87A=="), "");
  // Authentic, but the plain bytes are not UTF-8.
  EXPECT_EQ(errorOf(codec, "DAwMDAwMDAwMDAwM3VM8JpVRQBi+gS0PNlE4Wsnv"), "codec: response is not UTF-8");
}

TEST(VuvaDarBridgeCodec, RefusesFramesItCannotOpen) {
  auto codec = vectorCodec();
  const struct {
    QString frame;
    std::string error;
  } cases[] = {
      {"", "codec: ciphertext too short (0 bytes)"},
      // 27 bytes, one short of nonce and tag.
      {QByteArray(27, 'a').toBase64(), "codec: ciphertext too short (27 bytes)"},
      {"not base64!", "codec: invalid base64"},
      {"AAAAAAAAAAAAAAAA78JnUWcwHWbXH50t6UB87A==", "codec: authentication failed"},
      // The request key sealed this one: the application cannot open its own requests.
      {"AAECAwQFBgcICQoLabohCPJj2JhRnDYaamtYtSB9R2iK6070+Es0ErTp28epnfwNHQZ0sXmG0WQ55FU=",
       "codec: authentication failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(codec, c.frame), c.error) << c.frame.toStdString();
}

TEST(VuvaDarBridgeCodec, FreshNoncesGiveDifferentFrames) {
  const auto codec = vectorCodec();
  const QString a = codec.seal("{}");
  const QString b = codec.seal("{}");
  EXPECT_NE(a, b);
  EXPECT_EQ(QByteArray::fromBase64(a.toLatin1()).size(), 12 + 2 + 16);
}

TEST(VuvaDarBridgeCodec, SecretsOtherThanSixtyFourHexDigitsAreRefused) {
  EXPECT_FALSE(VuvaDarBridgeCodec::fromSecret(""));
  const std::string upper = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
  EXPECT_EQ(VuvaDarBridgeCodec::fromSecret(upper)->requestKey(), vectorCodec().requestKey());
  std::string letter = kSecret;
  letter[63] = 'g';
  for (const std::string& bad : {std::string(kSecret).substr(0, 63), std::string(kSecret) + "0", letter})
    EXPECT_THROW(VuvaDarBridgeCodec::fromSecret(bad), CodecError) << bad;
  // The seam replaces the build's secret, the empty one included.
  setBridgeSecretForTesting("");
  EXPECT_FALSE(VuvaDarBridgeCodec::create());
  setBridgeSecretForTesting(kSecret);
  EXPECT_EQ(VuvaDarBridgeCodec::create()->responseKey(), vectorCodec().responseKey());
  setBridgeSecretForTesting(std::nullopt);
}

// Frames start from keyed contexts the codec and its copies share: a failed
// frame leaves nothing behind, and threads seal and open side by side.
TEST(VuvaDarBridgeCodec, FramesStayApartAcrossFailuresCopiesAndThreads) {
  auto codec = vectorCodec();
  const QString good = "CwoJCAcGBQQDAgEAndFKSeXZFBTtk1bpk8XGf0eo9B7DmXwN9m++";
  // Not authentic; authentic but not UTF-8.
  for (const char* bad : {"AAAAAAAAAAAAAAAA78JnUWcwHWbXH50t6UB87A==", "DAwMDAwMDAwMDAwM3VM8JpVRQBi+gS0PNlE4Wsnv"}) {
    EXPECT_NE(errorOf(codec, bad), "(opened)");
    EXPECT_EQ(codec.open(good), R"({"ok":true})");
  }
  codec.setNonceSource(fixed(0, 1));
  const VuvaDarBridgeCodec copy = codec;
  const QString known = "AAECAwQFBgcICQoLabohCPJj2JhRnDYaamtYtSB9R2iK6070+Es0ErTp28epnfwNHQZ0sXmG0WQ55FU=";
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      const VuvaDarBridgeCodec& mine = t % 2 ? copy : codec;
      for (int i = 0; i < 200; ++i)
        if (mine.seal(R"({"url":"https://example.test/"})") != known || mine.open(good) != R"({"ok":true})") ++wrong;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, 0);
}

// A frame of the given bytes under the response key, as the library seals its answers.
QByteArray answerFrame(const VuvaDarBridgeCodec& codec, const QByteArray& plain) {
  QByteArray frame(12, '\x5a');
  frame.resize(12 + plain.size() + 16);
  auto* out = reinterpret_cast<unsigned char*>(frame.data());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, codec.responseKey().data(), out), 1);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out + 12, &len, reinterpret_cast<const unsigned char*>(plain.constData()),
                              static_cast<int>(plain.size())),
            1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out + 12 + len, &len), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out + 12 + plain.size()), 1);
  EVP_CIPHER_CTX_free(ctx);
  return frame.toBase64();
}

// Answers are checked for UTF-8 on their bytes; the check refuses what Qt's
// own decoder refuses (overlong forms, surrogates, beyond U+10FFFF, cut
// sequences) and both ways of opening agree.
TEST(VuvaDarBridgeCodec, OpensAnswersThatAreUtf8AndNothingElse) {
  const auto codec = vectorCodec();
  const struct {
    QByteArray plain;
    bool utf8;
  } cases[] = {
      {"", true},
      {"{\"ok\":true}", true},
      {"\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80", true},
      {"\xef\xbb\xbf{}", true},  // a leading byte-order mark stays
      {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF, the last code point
      {QByteArray("a\0b", 3), true},
      {"\xc0\xaf", false},  // overlong "/"
      {"\xe0\x80\xaf", false},
      {"\xed\xa0\x80", false},  // a surrogate
      {"\xf4\x90\x80\x80", false},  // just past U+10FFFF
      {"\xe2\x82", false},  // cut short
      {"\x80", false},
      {"\xff", false},
  };
  for (const auto& c : cases) {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString decoded = decoder.decode(c.plain);
    ASSERT_EQ(!decoder.hasError(), c.utf8) << c.plain.toHex().toStdString();  // the cases say what Qt says
    const QByteArray frame = answerFrame(codec, c.plain);
    if (c.utf8) {
      EXPECT_EQ(codec.openUtf8(frame), c.plain) << c.plain.toHex().toStdString();
      EXPECT_EQ(codec.open(QString::fromLatin1(frame)), QString::fromUtf8(c.plain)) << c.plain.toHex().toStdString();
    } else {
      EXPECT_THROW(codec.openUtf8(frame), CodecError) << c.plain.toHex().toStdString();
      EXPECT_EQ(errorOf(codec, QString::fromLatin1(frame)), "codec: response is not UTF-8")
          << c.plain.toHex().toStdString();
    }
  }
  // Bytes beyond ASCII are outside the base64 alphabet.
  EXPECT_THROW(codec.openUtf8("\xc3\xa9" + QByteArray(40, 'A')), CodecError);
  EXPECT_EQ(codec.sealUtf8("{}").size(), codec.seal("{}").size());
}

TEST(VuvaDarBridgeCodec, AgreesWithTheTestBuildOfTheLibrary) { crossCheck(CORVEL_TESTING_LIBRARY, vectorCodec()); }

}  // namespace
}  // namespace qirvo::services
