#include "host/lib/secure_store/storage_envelope.h"

#include <array>
#include <limits>
#include <nlohmann/json.hpp>

#include "host/lib/secure_store/secure_storage_error.h"

namespace qirvo::host {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> makeDecodeTable() {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}
constexpr auto kDecodeTable = makeDecodeTable();

[[noreturn]] void envelopeFormatError(const std::string& what) {
  throw SecureStoragePlatformError(SecureStoragePlatformError::Domain::json, "Secure storage envelope " + what + ".");
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byteAt = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t n = byteAt(i) << 16 | byteAt(i + 1) << 8 | byteAt(i + 2);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += kAlphabet[n & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest == 1) {
    const uint32_t n = byteAt(i) << 16;
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += "==";
  } else if (rest == 2) {
    const uint32_t n = byteAt(i) << 16 | byteAt(i + 1) << 8;
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> base64DecodeStrict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    uint32_t n = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (last && c == '=' && k >= 4 - padding) {
        n <<= 6;
        continue;
      }
      const int8_t v = kDecodeTable[static_cast<unsigned char>(c)];
      if (v < 0) return std::nullopt;
      n = n << 6 | static_cast<uint32_t>(v);
    }
    out += static_cast<char>(n >> 16 & 0xFF);
    if (!last || padding < 2) out += static_cast<char>(n >> 8 & 0xFF);
    if (!last || padding < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

std::string StorageEnvelope::encode() const {
  nlohmann::ordered_json json;
  json["version"] = version;
  json["encryptedKey"] = encryptedKey;
  json["payload"] = payload;
  return json.dump();
}

StorageEnvelope StorageEnvelope::decode(std::string_view text) {
  nlohmann::json json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) envelopeFormatError("is not valid JSON");
  if (!json.is_object()) envelopeFormatError("is not a JSON object");

  auto member = [&](const char* name) -> const nlohmann::json& {
    const auto it = json.find(name);
    if (it == json.end()) envelopeFormatError(std::string("has no member \"") + name + "\"");
    return *it;
  };
  auto mistyped = [](const char* name) { envelopeFormatError(std::string("member \"") + name + "\" has the wrong type"); };

  StorageEnvelope envelope;
  const auto& version = member("version");
  if (version.is_number_unsigned()) {
    if (version.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) mistyped("version");
    envelope.version = static_cast<int64_t>(version.get<uint64_t>());
  } else if (version.is_number_integer()) {
    envelope.version = version.get<int64_t>();
  } else {
    mistyped("version");
  }
  const auto& key = member("encryptedKey");
  if (!key.is_string()) mistyped("encryptedKey");
  envelope.encryptedKey = key.get<std::string>();
  const auto& payload = member("payload");
  if (!payload.is_string()) mistyped("payload");
  envelope.payload = payload.get<std::string>();
  return envelope;
}

}  // namespace qirvo::host
