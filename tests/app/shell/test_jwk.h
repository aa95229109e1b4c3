#pragma once
#include <QString>

namespace qirvo::test {

// A fresh RSA-2048 key pair as JWK texts in the form of the build's key files.
struct JwkPair {
  QString privateJwk;
  QString publicJwk;
};
JwkPair generateJwkPair();

}  // namespace qirvo::test
