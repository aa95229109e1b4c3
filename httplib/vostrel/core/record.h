#pragma once
// Records and record types of the resolver tree.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvel::vostrel {

using RecordType = uint16_t;

inline constexpr RecordType kTypeA = 1;
inline constexpr RecordType kTypeNS = 2;
inline constexpr RecordType kTypeCNAME = 5;
inline constexpr RecordType kTypeSOA = 6;
inline constexpr RecordType kTypePTR = 12;
inline constexpr RecordType kTypeMX = 15;
inline constexpr RecordType kTypeTXT = 16;
inline constexpr RecordType kTypeAAAA = 28;
inline constexpr RecordType kTypeSRV = 33;
inline constexpr RecordType kTypeHTTPS = 65;

// The IANA mnemonic of a type ("A", "AAAA", ...), empty when it has none.
std::string_view recordTypeText(RecordType type);
// The type of a mnemonic (upper case), 0 when unknown.
RecordType recordTypeFromText(std::string_view mnemonic);
// The mnemonic of a DNS response code ("NOERROR", "NXDOMAIN", ...), empty when unknown.
std::string_view rcodeText(int rcode);

struct Record {
  RecordType Type = 0;
  std::string Value;
  uint32_t TTL = 0;

  bool operator==(const Record&) const = default;
  // "A: 192.0.2.10 (TTL: 300)"
  std::string String() const;
};

using Records = std::vector<Record>;

}  // namespace corvel::vostrel
