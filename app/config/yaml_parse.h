#pragma once
// The profile's YAML text turned into one JSON-like value, through libfyaml's
// event stream. Plain C++ (no Qt), so the fuzz build can link it alone.
//
// Scalars follow the YAML 1.2 core schema, with these choices:
//   - plain "~", "null" (any of its three spellings) and the empty scalar are
//     null; "true"/"false" (likewise) are booleans; "yes"/"on" stay texts;
//   - plain decimal, "0x" and "0o" integers inside int64 are integers, wider
//     ones reals; reals stay reals ("1.0"); ".inf" and ".nan" stay texts;
//   - quoted and block scalars are texts; the core tags (!!str, !!int,
//     !!float, !!bool, !!null) are honoured, every other tag is ignored.
// Merge keys "<<": the merged keys take the place of "<<", an explicit key of
// the mapping wins, and of several sources the earlier one wins. A duplicate
// key, a collection as a key or a second document is a syntax error; a scalar
// key becomes its text ("80: x" gives the key "80").
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qirvo::config {

using ConfigValue = nlohmann::ordered_json;

struct YamlLimits {
  // Nodes that aliases may create in all (each alias copies its anchor's value).
  std::size_t maxAliasNodes = 1'000'000;
  // Nesting of collections, aliased values included.
  std::size_t maxDepth = 256;
};

// Carries what went wrong and where, never an excerpt of the text: profiles
// hold passwords.
class YamlSyntaxError : public std::runtime_error {
 public:
  YamlSyntaxError(std::string kind, int line, int column);
  const std::string& kind() const { return kind_; }
  int line() const { return line_; }      // 1-based; 0 when unknown
  int column() const { return column_; }  // 1-based; 0 when unknown

 private:
  std::string kind_;
  int line_;
  int column_;
};

struct YamlParseStats {
  std::size_t aliasNodes = 0;  // nodes created by expanding aliases
};

// The single document's value; null for an empty stream. Throws
// YamlSyntaxError.
ConfigValue parseYamlDocument(std::string_view text, const YamlLimits& limits = {}, YamlParseStats* stats = nullptr);

}  // namespace qirvo::config
