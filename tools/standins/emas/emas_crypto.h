#pragma once
// The stand-in's own signing and AES code, written apart from the library's, so
// a misreading on either side shows up as a refused request instead of cancelling
// itself out.
#include <map>
#include <string>

namespace qirvo::standins::emas {

std::string toHex(const std::string& bytes);
// Empty and false on bad hex.
bool fromHex(const std::string& hex, std::string& out);
std::string base64(const std::string& bytes);

// "a=1&b=2" over the pairs with non-empty values, "s" left out, raw values.
std::string canonicalForm(const std::map<std::string, std::string>& params);
// The service reads a key of hex digits as bytes, anything else as text.
std::string hmacSha256Hex(const std::string& keyText, const std::string& message);

// Hex of IV | AES-128-CBC(PKCS#7) and of nonce | AES-128-GCM sealed text.
std::string cbcEncryptHex(const std::string& key, const std::string& iv, const std::string& plain);
std::string gcmEncryptHex(const std::string& key, const std::string& nonce, const std::string& plain);
// Raw IV | cipher text (for base64 answers); false on any failure.
bool cbcDecrypt(const std::string& key, const std::string& ivAndCipher, std::string& plain);
bool gcmOpen(const std::string& key, const std::string& nonceAndSealed, std::string& plain);
std::string randomBytes(size_t n);

}  // namespace qirvo::standins::emas
