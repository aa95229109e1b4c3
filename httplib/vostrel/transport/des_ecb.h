#pragma once
// DES in ECB mode for the Tencent HTTPDNS transport. DES lives only in OpenSSL's
// legacy provider, which is loaded into a private library context so the rest of
// the process keeps the default provider set.
#include <memory>
#include <string>
#include <string_view>

#include "httplib/common/result.h"

namespace corvel::vostrel::transport {

class DesEcb {
 public:
  static Result<std::shared_ptr<DesEcb>> create();
  ~DesEcb();

  // Whole blocks only, no padding: the caller pads.
  Result<std::string> cryptECB(std::string_view key, std::string_view data, bool encrypt) const;

 private:
  DesEcb() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

Result<std::string> tencentDESEncryptHex(const DesEcb& des, std::string_view plain, std::string_view key);
Result<std::string> tencentDESDecryptHex(const DesEcb& des, std::string_view hex, std::string_view key);
Result<std::string> pkcs5Unpad(std::string_view data, size_t blockSize);

}  // namespace corvel::vostrel::transport
