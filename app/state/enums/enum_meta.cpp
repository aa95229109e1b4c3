#include "app/state/enums/enum_meta.h"

#include <QMetaType>
#include <QtGlobal>
#include <QtQml/qqml.h>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace qirvo::enums {

namespace {

struct Declared {
  const char* identifier;
  const char* const* names;
  std::size_t count;
};

std::mutex& registryLock() {
  static std::mutex m;
  return m;
}
std::vector<Declared>& registry() {
  static std::vector<Declared> r;
  return r;
}

// The layout moc writes for a namespace that holds only enums (output revision
// 10, Qt 6.4): a header of 14 words, five words per enum, a key/value pair per
// value; the strings as (offset, size) pairs followed by the characters, each
// offset counted from the start of the pairs.
constexpr unsigned kOutputRevision = 10;
constexpr unsigned kHeaderWords = 14;
constexpr unsigned kEnumWords = 5;
constexpr unsigned kPropertyAccessInStaticMetaCall = 0x4;
constexpr unsigned kEnumIsScoped = 0x2;

class GeneratedMetaObject {
 public:
  explicit GeneratedMetaObject(const std::vector<Declared>& declared) {
    std::vector<std::string> strings{"Enums"};
    auto add = [&](const char* s) {
      strings.emplace_back(s);
      return static_cast<unsigned>(strings.size() - 1);
    };
    std::vector<Declared> enums;
    for (const Declared& d : declared) {
      const Declared* same = nullptr;  // one enumeration per name in the meta-object
      for (const Declared& e : enums)
        if (std::strcmp(e.identifier, d.identifier) == 0) same = &e;
      if (!same)
        enums.push_back(d);
      else if (same->names != d.names)
        qWarning("Enums: two enumerations are named %s; only the first is known to QML", d.identifier);
    }
    const auto enumCount = static_cast<unsigned>(enums.size());
    data_ = {kOutputRevision, 0, 0, 0, 0, 0, 0, 0, enumCount, kHeaderWords, 0, 0, kPropertyAccessInStaticMetaCall, 0};
    unsigned next = kHeaderWords + kEnumWords * enumCount;
    std::vector<unsigned> keys;
    for (const Declared& e : enums) {
      const unsigned name = add(e.identifier);
      data_.insert(data_.end(), {name, name, kEnumIsScoped, static_cast<unsigned>(e.count), next});
      for (std::size_t i = 0; i < e.count; ++i) keys.insert(keys.end(), {add(e.names[i]), static_cast<unsigned>(i)});
      next += 2 * static_cast<unsigned>(e.count);
    }
    data_.insert(data_.end(), keys.begin(), keys.end());
    data_.push_back(0);  // end of data

    const std::size_t pairsBytes = 2 * strings.size() * sizeof(unsigned);
    std::size_t chars = 0;
    for (const auto& s : strings) chars += s.size() + 1;
    strings_.assign((pairsBytes + chars + sizeof(unsigned) - 1) / sizeof(unsigned), 0);
    char* base = reinterpret_cast<char*>(strings_.data());
    std::size_t offset = pairsBytes;
    for (std::size_t i = 0; i < strings.size(); ++i) {
      strings_[2 * i] = static_cast<unsigned>(offset);
      strings_[2 * i + 1] = static_cast<unsigned>(strings[i].size());
      std::memcpy(base + offset, strings[i].c_str(), strings[i].size() + 1);
      offset += strings[i].size() + 1;
    }
    // The type of the "class" itself, as moc gives a namespace.
    metaTypes_[0] = QMetaType::fromType<void>().iface();
    meta_.d.superdata = nullptr;
    meta_.d.stringdata = strings_.data();
    meta_.d.data = data_.data();
    meta_.d.static_metacall = nullptr;
    meta_.d.relatedMetaObjects = nullptr;
    meta_.d.metaTypes = metaTypes_;
    meta_.d.extradata = nullptr;
  }
  GeneratedMetaObject(const GeneratedMetaObject&) = delete;  // meta_ points into this object
  GeneratedMetaObject& operator=(const GeneratedMetaObject&) = delete;
  const QMetaObject& metaObject() const { return meta_; }

 private:
  std::vector<unsigned> data_;
  std::vector<unsigned> strings_;
  const QtPrivate::QMetaTypeInterface* metaTypes_[1] = {};
  QMetaObject meta_{};
};

}  // namespace

bool registerEnumMeta(const char* identifier, const char* const* names, std::size_t count) noexcept {
  try {
    std::lock_guard lock(registryLock());
    registry().push_back({identifier, names, count});
  } catch (...) {
    return false;
  }
  return true;
}

const QMetaObject& enumsMetaObject() {
  static const GeneratedMetaObject generated = [] {
    std::lock_guard lock(registryLock());
    return GeneratedMetaObject(registry());
  }();
  return generated.metaObject();
}

QMetaEnum qmetaEnumNamed(const char* identifier) {
  const QMetaObject& mo = enumsMetaObject();
  const int index = mo.indexOfEnumerator(identifier);
  return index < 0 ? QMetaEnum() : mo.enumerator(index);
}

void registerEnumQmlType(const char* uri, int versionMajor, int versionMinor) {
  qmlRegisterUncreatableMetaObject(enumsMetaObject(), uri, versionMajor, versionMinor, "Enums",
                                   QStringLiteral("Enums holds enumerations only"));
}

}  // namespace qirvo::enums
