#pragma once
// Signing, query encoding and AES-128 data encryption of resolve requests.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "httplib/common/result.h"
#include "httplib/vostrel/httpdns/types.h"

namespace corvel::httpdns {

using Bytes = std::vector<uint8_t>;
// Query parameters by name (one value each); a map keeps names in byte order.
using Params = std::map<std::string, std::string>;
// Fills the buffer with random bytes; the secure source unless a test replaces it.
using RandomSource = std::function<void(uint8_t*, size_t)>;
RandomSource secureRandom();

std::string hexEncode(const uint8_t* p, size_t n);
inline std::string hexEncode(const Bytes& b) { return hexEncode(b.data(), b.size()); }
Result<Bytes> hexDecode(std::string_view text);
Result<Bytes> base64Decode(std::string_view text);  // standard alphabet with padding
std::string base64Encode(const Bytes& b);

// Every pair with a name and a value except "s", by name, raw values, joined by "&".
std::string canonicalSignString(const Params& params);
// Trimmed; valid hex gives its bytes, anything else the text's own bytes.
Result<Bytes> decodeSecretKey(std::string_view key);
// Lower-case hex of HMAC-SHA256 over the canonical text.
Result<std::string> generateSignature(std::string_view key, const Params& params);
// Form-escaped pairs by name, with "%2C" turned back into ",".
std::string encodeQuery(const Params& params);

// Hex of exactly 16 bytes after trimming.
Result<Bytes> decodeDataSecretKey(std::string_view key);
// Plain mode: empty. CBC: hex(IV | cipher text). GCM: hex(nonce | sealed text).
Result<std::string> encryptRequestPayload(ResolveDataMode mode, std::string_view dataKey, const Params& inner,
                                          const RandomSource& random = secureRandom());
Result<Bytes> decryptResponsePayload(uint8_t mode, std::string_view dataKey, std::string_view text);
Result<Bytes> pkcs7Unpad(const Bytes& data, size_t blockSize);

}  // namespace corvel::httpdns
