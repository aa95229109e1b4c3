#include "app/state/provider/record_gadget.h"

#include <cstring>

namespace qirvo::state::gadget_detail {

namespace {

// The layout of moc's output for Qt 6.4 (meta-object revision 10).
constexpr uint kRevision = 10;
constexpr uint kHeaderSize = 14;
constexpr uint kPropertyEntrySize = 5;
constexpr uint kPropertyAccessInStaticMetaCall = 0x04;
constexpr uint kUnresolvedType = 0x80000000;
// Readable | Constant | Designable | Scriptable | Stored
constexpr uint kReadOnlyPropertyFlags = 0x00015401;
// moc's mark on every property whose type is not built in.
constexpr uint kEnumOrFlag = 0x00000008;

// Strings as moc lays them out: (offset, length) pairs first, each offset
// counted from the start of the block, then the texts with their terminators.
const uint* makeStringBlock(const std::vector<QByteArray>& strings) {
  const std::size_t header = strings.size() * 2 * sizeof(uint);
  std::size_t total = header;
  for (const QByteArray& s : strings) total += static_cast<std::size_t>(s.size()) + 1;
  // Lives as long as the meta-object: for the rest of the process.
  auto* block = new uint[(total + sizeof(uint) - 1) / sizeof(uint)]();
  char* chars = reinterpret_cast<char*>(block);
  std::size_t offset = header;
  for (std::size_t i = 0; i < strings.size(); ++i) {
    block[2 * i] = static_cast<uint>(offset);
    block[2 * i + 1] = static_cast<uint>(strings[i].size());
    std::memcpy(chars + offset, strings[i].constData(), static_cast<std::size_t>(strings[i].size()) + 1);
    offset += static_cast<std::size_t>(strings[i].size()) + 1;
  }
  return block;
}

}  // namespace

QMetaObject makeGadgetMetaObject(const std::string& className, const std::vector<GadgetProperty>& properties,
                                 QMetaType self, QMetaObject::Data::StaticMetacallFunction metacall) {
  std::vector<QByteArray> strings{QByteArray::fromStdString(className)};
  const uint count = static_cast<uint>(properties.size());
  auto* data = new uint[kHeaderSize + count * kPropertyEntrySize + 1]();
  const uint header[kHeaderSize] = {kRevision, 0, 0, 0, 0, 0, count, count ? kHeaderSize : 0, 0, 0, 0, 0,
                                    kPropertyAccessInStaticMetaCall, 0};
  std::memcpy(data, header, sizeof(header));

  auto* metaTypes = new const QtPrivate::QMetaTypeInterface*[count + 1];
  for (uint i = 0; i < count; ++i) {
    const GadgetProperty& p = properties[i];
    uint* entry = data + kHeaderSize + i * kPropertyEntrySize;
    entry[0] = static_cast<uint>(strings.size());
    strings.emplace_back(p.name);
    if (p.builtinId != 0) {
      entry[1] = static_cast<uint>(p.builtinId);
      entry[2] = kReadOnlyPropertyFlags;
    } else {
      entry[1] = kUnresolvedType | static_cast<uint>(strings.size());
      strings.emplace_back(p.type.name());
      entry[2] = kReadOnlyPropertyFlags | kEnumOrFlag;
    }
    entry[3] = uint(-1);  // no notify signal: values never change in place
    entry[4] = 0;
    metaTypes[i] = p.type.iface();
  }
  metaTypes[count] = self.iface();

  QMetaObject mo{};
  mo.d.superdata = nullptr;
  mo.d.stringdata = makeStringBlock(strings);
  mo.d.data = data;
  mo.d.static_metacall = metacall;
  mo.d.relatedMetaObjects = nullptr;
  mo.d.metaTypes = metaTypes;
  mo.d.extradata = nullptr;
  return mo;
}

}  // namespace qirvo::state::gadget_detail
