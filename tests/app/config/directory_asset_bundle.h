/*
 * Serves asset bytes straight from a directory on disk and counts the reads, so a test can tell
 * how often an asset was loaded.
 */
#pragma once
// The asset bundle over a plain directory, for tests: key "a/b" is <dir>/a/b.
#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <stdexcept>
#include <vector>

#include "app/network/assets/asset_bundle.h"

namespace qirvo::config::test {

class DirectoryAssetBundle : public network::AssetBundle {
 public:
  explicit DirectoryAssetBundle(QString dir) : dir_(std::move(dir)) {}
  QByteArray load(const QString& key) const override {
    QFile f(dir_ + "/" + key);
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("no asset " + key.toStdString());
    // Counted after the open has succeeded, so a missing key throws and leaves the count as it
    // was.
    ++loads;
    return f.readAll();
  }
  std::vector<QString> keys() const {
    std::vector<QString> out;
    QDirIterator it(dir_, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) out.push_back(QDir(dir_).relativeFilePath(it.next()));
    return out;
  }
  mutable int loads = 0;

 private:
  QString dir_;
};

}  // namespace qirvo::config::test
