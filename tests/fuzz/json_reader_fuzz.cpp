// The strict JSON reader: what it reads, the writer writes, and that reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "httplib/common/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto value = corvel::parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  const std::string written = corvel::writeJson(*value);
  auto again = corvel::parseJson(written);
  if (!again || corvel::writeJson(*again) != written) std::abort();
  return 0;
}
