#pragma once
// A directory bundle that counts its loads and can refuse its manifest.
#include <QString>

#include <stdexcept>
#include <vector>

#include "app/network/assets/asset_bundle.h"

namespace qirvo::network::test {

class CountingBundle final : public AssetBundle {
 public:
  explicit CountingBundle(QString dir) : inner_(std::move(dir)) {}
  QByteArray load(const QString& key) const override {
    ++loads;
    if (key == QLatin1String(kAssetManifestKey) && manifestBroken) throw std::runtime_error("manifest unreadable");
    return inner_.load(key);
  }
  std::vector<QString> keys() const { return inner_.keys(); }
  mutable int loads = 0;
  bool manifestBroken = false;

 private:
  DirectoryAssetBundle inner_;
};

}  // namespace qirvo::network::test
