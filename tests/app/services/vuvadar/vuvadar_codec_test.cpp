// The application's codec against known frames and against the library itself.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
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

TEST(VuvaDarBridgeCodec, AgreesWithTheTestBuildOfTheLibrary) { crossCheck(CORVEL_TESTING_LIBRARY, vectorCodec()); }

}  // namespace
}  // namespace qirvo::services
