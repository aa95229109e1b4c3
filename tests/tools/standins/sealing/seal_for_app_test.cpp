// The stand-in's sealed values open with the app's own box, and only with the
// key pair they were sealed for.
#include <gtest/gtest.h>

#include "app/shell/sensitive/unsafe_box.h"
#include "tools/standins/sealing/seal_for_app.h"

namespace qirvo::standins {
namespace {

using shell::UnsafeBox;

TEST(SealForApp, OpensWithTheAppsBoxForItsKeyPairOnly) {
  const StandInKeyPair app = makeStandInKeyPair();
  const auto box = UnsafeBox::fromJwk(QString::fromStdString(app.privateJwk), QString::fromStdString(app.publicJwk));
  // Empty, short, multi-byte and a length that is not a multiple of three.
  for (const std::string& text : {std::string(), std::string("{\"h\":\"https://x.example\",\"k\":\"sdk-1\"}"),
                                 std::string("日本語 ü"), std::string(1000, 'a') + "bc"}) {
    const std::string sealed = sealForApp(app.publicJwk, text);
    EXPECT_EQ(std::count(sealed.begin(), sealed.end(), '.'), 2);
    EXPECT_EQ(sealed.find('='), std::string::npos);
    EXPECT_EQ(box->open(QByteArray::fromStdString(sealed)).toStdString(), text);
  }
  // Every sealing draws its own key and nonce.
  EXPECT_NE(sealForApp(app.publicJwk, "same"), sealForApp(app.publicJwk, "same"));

  const StandInKeyPair other = makeStandInKeyPair();
  const std::string forOther = sealForApp(other.publicJwk, "secret");
  EXPECT_THROW(box->open(QByteArray::fromStdString(forOther)), shell::UnsafeBoxCryptoError);

  // A flipped bit of the ciphertext fails its tag. (The first character of the
  // part: the last one may carry only padding bits, which decoders ignore.)
  std::string tampered = sealForApp(app.publicJwk, "payload");
  char& first = tampered[tampered.rfind('.') + 1];
  first = first == 'A' ? 'B' : 'A';
  EXPECT_ANY_THROW(box->open(QByteArray::fromStdString(tampered)));
}

TEST(SealForApp, RefusesKeysThatAreNoRsaPublicJwk) {
  for (const char* key : {"", "not json", "[]", R"({"kty":"EC","n":"AQAB","e":"AQAB"})", R"({"kty":"RSA","n":"AQAB"})"})
    EXPECT_THROW(sealForApp(key, "x"), std::runtime_error) << key;
}

}  // namespace
}  // namespace qirvo::standins
