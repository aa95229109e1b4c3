/*
 * Reads sealed assets from the bundle, opens them with the process's current box and, for text,
 * checks the UTF-8 before handing out a string. The single-path calls throw on failure, while
 * loadStrings() turns each failure into that path's error, so one damaged asset does not stop the
 * rest. It loads the sealed bytes in sequence first and then opens them in parallel.
 */
#include "app/plugins/catalogue/encrypted_asset_loader.h"

#include <QtConcurrent>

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

namespace {
std::string checkedText(const QByteArray& bytes, const QString& path) {
  if (!isWellFormedUtf8(bytes)) throw std::runtime_error("the asset " + path.toStdString() + " is not valid UTF-8");
  return bytes.toStdString();
}
}  // namespace

std::string EncryptedAssetLoader::loadString(const QString& path) const { return checkedText(loadBytes(path), path); }

std::vector<EncryptedAssetLoader::Loaded> EncryptedAssetLoader::loadStrings(const std::vector<QString>& paths) const {
  // Sized before the parallel part and never resized: each worker writes its own slot, which needs
  // no lock and keeps the answers in path order.
  std::vector<Loaded> out(paths.size());
  const std::shared_ptr<const shell::UnsafeBox> box = shell::UnsafeBox::current();
  std::vector<QByteArray> sealed(paths.size());
  std::vector<std::size_t> pending;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    try {
      // Without a box each path gets this error and `pending` stays empty, so the worker lambda
      // never dereferences a null box.
      if (!box) throw state::StateError(kNoAssetDecryptor);
      sealed[i] = bundle_->load(paths[i]);
      pending.push_back(i);
    } catch (...) {
      out[i].error = std::current_exception();
    }
  }
  // The calling thread takes part, so this finishes also when the pool is busy.
  QtConcurrent::blockingMap(pending, [&](std::size_t i) {
    try {
      out[i].text = checkedText(box->open(sealed[i]), paths[i]);
    } catch (...) {
      out[i].error = std::current_exception();
    }
  });
  return out;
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
      // `min` is the smallest code point that needs this length, which exposes overlong forms: C0
      // AF decodes to 0x2F, below 0x80, and is refused. E2 82 AC starts with 0x02, becomes 0x82,
      // then 0x20AC, and passes the 0x800 minimum.
      more = 1, min = 0x80, cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      more = 2, min = 0x800, cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      more = 3, min = 0x10000, cp = lead & 0x07;
    } else {
      return false;
    }
    // A sequence cut off at the end is refused here, before the loop would read past the buffer.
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
