#include "app/shell/sensitive/unsafe_box.h"

#include <QRegularExpression>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/shell/logging/memory_log_output.h"
#include "app/shell/sensitive/sensitive_value.h"
#include "tests/app/shell/qstring_printer.h"
#include "tests/app/shell/test_jwk.h"

using namespace qirvo::shell;
using qirvo::test::generateJwkPair;
using qirvo::test::JwkPair;

namespace {

// The app's pair and the peer's pair, made once for the whole program.
struct Keys {
  JwkPair app = generateJwkPair();
  JwkPair peer = generateJwkPair();
};
const Keys& keys() {
  static const Keys k;
  return k;
}

// What the app holds: its own private key and the peer's public key.
std::shared_ptr<const UnsafeBox> appBox() { return UnsafeBox::fromJwk(keys().app.privateJwk, keys().peer.publicJwk); }
// What the peer holds: its private key (and, for sealing back, the app's public key).
std::shared_ptr<const UnsafeBox> peerBox() { return UnsafeBox::fromJwk(keys().peer.privateJwk, keys().app.publicJwk); }

template <typename E>
std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "(no error of the expected type)";
}

TEST(UnsafeBoxTest, SealedTextOpensWithTheMatchingPrivateKeyOnly) {
  const QString plain = QStringLiteral("dns 8.8.8.8 — 测试");
  const QString sealed = appBox()->sealText(plain);
  EXPECT_EQ(QString::fromUtf8(peerBox()->open(sealed.toUtf8())), plain);
  // The app cannot open what it sealed for the peer.
  EXPECT_EQ(errorOf<UnsafeBoxCryptoError>([&] { appBox()->open(sealed.toUtf8()); }), "RSA-OAEP decryption failed");
  // And the peer opens what is sealed for it from the other side.
  EXPECT_EQ(appBox()->open(peerBox()->seal("asset")), QByteArray("asset"));
}

TEST(UnsafeBoxTest, SealedFormHasThreeUnpaddedParts) {
  const QString sealed = appBox()->sealText(QString());
  const QStringList parts = sealed.split('.');
  ASSERT_EQ(parts.size(), 3);
  EXPECT_EQ(parts[0].size(), 342);  // 256 bytes
  EXPECT_EQ(parts[1].size(), 16);   // 12 bytes
  EXPECT_EQ(parts[2].size(), 22);   // the 16-byte tag of an empty text
  EXPECT_FALSE(sealed.contains('=') || sealed.contains('+') || sealed.contains('/'));
  EXPECT_EQ(appBox()->sealText("x").split('.')[2].size(), 23);
}

TEST(UnsafeBoxTest, OpenAcceptsPaddingAndTrailingWhiteSpaceAndIgnoresExtraParts) {
  const QByteArray sealed = appBox()->seal("payload");
  QList<QByteArray> parts = sealed.split('.');
  auto pad = [](QByteArray p) {
    while (p.size() % 4) p.append('=');
    return p;
  };
  const QByteArray padded = pad(parts[0]) + '.' + pad(parts[1]) + '.' + pad(parts[2]) + ".extra\n";
  EXPECT_EQ(peerBox()->open(padded), QByteArray("payload"));
}

TEST(UnsafeBoxTest, OpenFailuresAreCleanErrors) {
  const QByteArray sealed = appBox()->seal("payload");
  const QList<QByteArray> parts = sealed.split('.');
  auto box = peerBox();
  EXPECT_EQ(errorOf<UnsafeBoxFormatError>([&] { box->open(parts[0] + '.' + parts[1]); }),
            "UnsafeBox payload must start with wrapped_key.iv.ciphertext");
  EXPECT_EQ(errorOf<UnsafeBoxFormatError>([&] { box->open("ab*c." + parts[1] + '.' + parts[2]); }),
            "Invalid base64url wrappedKey: invalid character");
  EXPECT_EQ(errorOf<UnsafeBoxFormatError>([&] { box->open(parts[0] + ".a." + parts[2]); }),
            "Invalid base64url iv: invalid length");
  EXPECT_EQ(errorOf<UnsafeBoxFormatError>([&] { box->open(QByteArray("\xff\xfe.a.b")); }),
            "UnsafeBox payload is not valid UTF-8");
  // An empty third part passes the split and fails in the AES step.
  EXPECT_EQ(errorOf<UnsafeBoxCryptoError>([&] { box->open(parts[0] + '.' + parts[1] + '.'); }),
            "AES-GCM ciphertext shorter than its tag");
  QByteArray tampered = QByteArray::fromBase64(parts[2], QByteArray::Base64UrlEncoding);
  tampered[0] = char(tampered[0] ^ 1);
  EXPECT_EQ(errorOf<UnsafeBoxCryptoError>([&] {
              box->open(parts[0] + '.' + parts[1] + '.' +
                        tampered.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
            }),
            "AES-GCM authentication failed");
}

TEST(UnsafeBoxTest, JwkErrorsNameTheParameter) {
  const QString priv = keys().app.privateJwk, pub = keys().peer.publicJwk;
  EXPECT_EQ(errorOf<UnsafeBoxFormatError>([&] { UnsafeBox::fromJwk("[1]", pub); }),
            "Invalid JWK for myPrivateKeyJwk: JWK must be a JSON object");
  EXPECT_EQ(errorOf<UnsafeBoxFormatError>([&] { UnsafeBox::fromJwk(priv, "{\"n\": secret"); }),
            "Invalid JWK for peerPublicKeyJwk: JSON parse error (syntax error) at byte 7");
  EXPECT_EQ(errorOf<UnsafeBoxFormatError>([&] { UnsafeBox::fromJwk(pub, pub); }),
            "Invalid private JWK for myPrivateKeyJwk: missing member d");
  EXPECT_EQ(errorOf<UnsafeBoxFormatError>([&] { UnsafeBox::fromJwk(priv, "{\"kty\":\"EC\"}"); }),
            "Invalid public JWK for peerPublicKeyJwk: kty must be RSA");
  // Private parameters that do not belong together are refused at import.
  QString mixed = priv;
  const QString otherD = QString::fromStdString(
      nlohmann::json::parse(keys().peer.privateJwk.toStdString())["d"].get<std::string>());
  mixed.replace(QString::fromStdString(nlohmann::json::parse(priv.toStdString())["d"].get<std::string>()), otherD);
  EXPECT_EQ(errorOf<UnsafeBoxFormatError>([&] { UnsafeBox::fromJwk(mixed, pub); }),
            "Invalid private JWK for myPrivateKeyJwk: inconsistent RSA private key");
}

TEST(UnsafeBoxTest, EachPrivateParameterThatDoesNotBelongIsRefused) {
  const nlohmann::json mine = nlohmann::json::parse(keys().app.privateJwk.toStdString());
  const nlohmann::json other = nlohmann::json::parse(keys().peer.privateJwk.toStdString());
  const auto withMembers = [&](std::initializer_list<std::pair<const char*, nlohmann::json>> members) {
    nlohmann::json jwk = mine;
    for (const auto& [name, value] : members) jwk[name] = value;
    return QString::fromStdString(jwk.dump());
  };
  const struct {
    const char* what;
    QString jwk;
  } rows[] = {
      {"another p", withMembers({{"p", other["p"]}})},
      {"another q", withMembers({{"q", other["q"]}})},
      {"another dp", withMembers({{"dp", other["dp"]}})},
      {"another dq", withMembers({{"dq", other["dq"]}})},
      {"another qi", withMembers({{"qi", other["qi"]}})},
      // n = q·p still holds; the CRT values are p's and q's own.
      {"p and q exchanged", withMembers({{"p", mine["q"]}, {"q", mine["p"]}})},
      {"p = 1, q = n", withMembers({{"p", "AQ"}, {"q", mine["n"]}})},
  };
  for (const auto& row : rows)
    EXPECT_EQ(errorOf<UnsafeBoxFormatError>([&] { UnsafeBox::fromJwk(row.jwk, keys().peer.publicJwk); }),
              "Invalid private JWK for myPrivateKeyJwk: inconsistent RSA private key")
        << row.what;
  // The same members written again (their order changed) still make a box.
  EXPECT_NE(UnsafeBox::fromJwk(withMembers({{"qi", mine["qi"]}, {"p", mine["p"]}}), keys().peer.publicJwk), nullptr);
}

TEST(UnsafeBoxTest, ConfigureInstallsABoxAndSwitchesSealingOnOrLeavesNone) {
  setSensitiveEncryptEnabled(false);
  UnsafeBox::configure(keys().app.privateJwk, "  ");
  EXPECT_EQ(UnsafeBox::current(), nullptr);
  EXPECT_FALSE(sensitiveEncryptEnabled());

  viewerLogBuffer().clear();
  UnsafeBox::configure("{\"kty\":\"RSA\",\"d\":\"c2VjcmV0\"}", keys().peer.publicJwk);
  EXPECT_EQ(UnsafeBox::current(), nullptr);
  const QString logged = viewerLogBuffer().lines().join('\n');
  EXPECT_TRUE(logged.contains("[ERROR] [UNSAFE_BOX] JWK parse/init failed: Invalid private JWK for myPrivateKeyJwk"))
      << logged.toStdString();
  EXPECT_FALSE(logged.contains("c2VjcmV0"));

  UnsafeBox::configure(keys().app.privateJwk, keys().peer.publicJwk);
  ASSERT_NE(UnsafeBox::current(), nullptr);
  EXPECT_TRUE(sensitiveEncryptEnabled());
  UnsafeBox::configure();
  EXPECT_EQ(UnsafeBox::current(), nullptr);
  setSensitiveEncryptEnabled(false);
}

TEST(UnsafeBoxTest, ConfigureUnsafeBoxUsesTheBuildKeys) {
  viewerLogBuffer().clear();
  configureUnsafeBox();
  EXPECT_NE(UnsafeBox::current(), nullptr);
  const QStringList lines = viewerLogBuffer().lines();
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_TRUE(lines[0].contains(QRegularExpression("\\[INFO\\] \\[UNSAFE_BOX\\] privateKey length=\\d+, publicKey length=\\d+$")))
      << lines[0].toStdString();
  UnsafeBox::configure();
  setSensitiveEncryptEnabled(false);
}

}  // namespace
