#include "app/plugins/catalogue/encrypted_asset_loader.h"

#include <stdexcept>

#include "app/shell/sensitive/unsafe_box.h"
#include "app/state/provider/state_error.h"

namespace qirvo::plugins {

EncryptedAssetLoader::EncryptedAssetLoader(std::shared_ptr<const network::AssetBundle> bundle)
    : bundle_(std::move(bundle)) {}

QByteArray EncryptedAssetLoader::loadBytes(const QString& path) const {
  const std::shared_ptr<const shell::UnsafeBox> box = shell::UnsafeBox::current();
  if (!box) throw state::StateError(kNoAssetDecryptor);
  return box->open(bundle_->load(path));
}

std::string EncryptedAssetLoader::loadString(const QString& path) const {
  const QByteArray bytes = loadBytes(path);
  if (!isWellFormedUtf8(bytes)) throw std::runtime_error("the asset " + path.toStdString() + " is not valid UTF-8");
  return bytes.toStdString();
}

bool isWellFormedUtf8(const QByteArray& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
  const auto* end = p + bytes.size();
  while (p < end) {
    const unsigned char lead = *p++;
    if (lead < 0x80) continue;
    int more;
    unsigned int min;
    unsigned int cp;
    if ((lead & 0xE0) == 0xC0) {
      more = 1, min = 0x80, cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      more = 2, min = 0x800, cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      more = 3, min = 0x10000, cp = lead & 0x07;
    } else {
      return false;
    }
    if (end - p < more) return false;
    for (int i = 0; i < more; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (*p & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  }
  return true;
}

}  // namespace qirvo::plugins
