#include "host/lib/secure_store/storage_envelope.h"

#include <gtest/gtest.h>

#include "host/lib/secure_store/secure_storage_error.h"

namespace qirvo::host {
namespace {

TEST(StorageEnvelopeBase64, EncodesStandardAlphabetWithPadding) {
  EXPECT_EQ(base64Encode(""), "");
  EXPECT_EQ(base64Encode("f"), "Zg==");
  EXPECT_EQ(base64Encode("fo"), "Zm8=");
  EXPECT_EQ(base64Encode("foo"), "Zm9v");
  EXPECT_EQ(base64Encode("\xfb\xff\xbf"), "+/+/");
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(base64DecodeStrict(base64Encode(all)), all);
}

TEST(StorageEnvelopeBase64, DecodingIsStrict) {
  EXPECT_EQ(base64DecodeStrict("Zm9vYg=="), "foob");
  EXPECT_EQ(base64DecodeStrict("Zm9vYmE="), "fooba");
  EXPECT_EQ(base64DecodeStrict(""), "");
  for (const char* bad : {"Zm9v\nYmFy", "Zm9v YmFy", "Zm9vYg", "Zm9vY===", "Zm=vYg==", "Zm9v-_==", "Zm9vYg==Zm9v",
                          "Zm9vYmFy\n", "=Zm9"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(base64DecodeStrict(bad), std::nullopt);
  }
}

TEST(StorageEnvelopeJson, WritesCompactMembersInOrder) {
  EXPECT_EQ((StorageEnvelope{1, "a+/=", "b"}.encode()), R"({"version":1,"encryptedKey":"a+/=","payload":"b"})");
}

TEST(StorageEnvelopeJson, ReadsMembersInAnyOrderAndIgnoresOthers) {
  const auto e = StorageEnvelope::decode(R"( {"payload":"p","extra":[1],"version":7,"encryptedKey":"k"} )");
  EXPECT_EQ(e.version, 7);
  EXPECT_EQ(e.encryptedKey, "k");
  EXPECT_EQ(e.payload, "p");
}

TEST(StorageEnvelopeJson, RejectsMissingOrMistypedMembers) {
  for (const char* bad : {R"({"encryptedKey":"k","payload":"p"})", R"({"version":1,"payload":"p"})",
                          R"({"version":1,"encryptedKey":"k"})", R"({"version":1.0,"encryptedKey":"k","payload":"p"})",
                          R"({"version":"1","encryptedKey":"k","payload":"p"})",
                          R"({"version":1,"encryptedKey":null,"payload":"p"})",
                          R"({"version":1,"encryptedKey":"k","payload":5})", R"([1])", R"({"version":1)", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(StorageEnvelope::decode(bad), SecureStoragePlatformError);
  }
}

}  // namespace
}  // namespace qirvo::host
