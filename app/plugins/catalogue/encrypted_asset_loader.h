// Sealed assets of the application, opened with the process's box.
//
//   EncryptedAssetLoader loader(bundle);
//   std::string manifest = loader.loadString("assets/plugins/dns-optimize/manifest.json.enc");
#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <memory>
#include <string>
#include <vector>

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

  // loadString of each path, one answer per path in the same order. The bytes
  // are loaded on the calling thread; the openings, each a private-key
  // operation of its own, share the process's worker pool with this thread.
  struct Loaded {
    std::string text;
    std::exception_ptr error;  // set when loadString would have thrown
  };
  std::vector<Loaded> loadStrings(const std::vector<QString>& paths) const;

 private:
  std::shared_ptr<const network::AssetBundle> bundle_;
};

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// values past U+10FFFF).
bool isWellFormedUtf8(const QByteArray& bytes);

}  // namespace qirvo::plugins
