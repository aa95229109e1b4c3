// Sealed assets of the application, opened with the process's box.
//
//   EncryptedAssetLoader loader(bundle);
//   std::string manifest = loader.loadString("assets/plugins/dns-optimize/manifest.json.enc");
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <string>

#include "app/network/assets/asset_bundle.h"

namespace qirvo::plugins {

inline constexpr const char* kNoAssetDecryptor = "Encrypted asset decryptor is not configured";

class EncryptedAssetLoader {
 public:
  explicit EncryptedAssetLoader(std::shared_ptr<const network::AssetBundle> bundle);

  // The opened bytes. Without a configured box a state error; the bundle's and
  // the box's errors pass through.
  QByteArray loadBytes(const QString& path) const;
  // The opened bytes, which must be well-formed UTF-8.
  std::string loadString(const QString& path) const;

 private:
  std::shared_ptr<const network::AssetBundle> bundle_;
};

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// values past U+10FFFF).
bool isWellFormedUtf8(const QByteArray& bytes);

}  // namespace qirvo::plugins
