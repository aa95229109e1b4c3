// The enumerations of the enum kit in Qt's meta-object system. moc cannot see
// them (it does not expand the declaration macro), so one meta-object, "Enums",
// is generated at run time from the declarations: each enumeration is one
// scoped QMetaEnum in it, with its value names and indexes.
//
//   QML (after registerEnumQmlType):  Enums.ViewMode.laptop  -> 1
//   C++:                              qmetaEnum<ViewMode>().keyToValue("laptop")
#pragma once

#include <QMetaEnum>
#include <QMetaObject>
#include <string_view>

#include "app/state/enums/enum_kit.h"

namespace qirvo::enums {

// Holds every enumeration declared so far (all of them once main has begun).
const QMetaObject& enumsMetaObject();

// The enumeration with that C++ name; invalid when there is none.
QMetaEnum qmetaEnumNamed(const char* identifier);

// Invalid also when another enumeration of the same name (in another
// namespace) took the name first.
template <Enumeration E>
QMetaEnum qmetaEnum() {
  const auto& table = tableOf<E>();
  const QMetaEnum found = qmetaEnumNamed(table.identifier);
  if (!found.isValid() || found.keyCount() != static_cast<int>(table.size)) return QMetaEnum();
  for (std::size_t i = 0; i < table.size; ++i)
    if (std::string_view(found.key(static_cast<int>(i))) != table.names[i]) return QMetaEnum();
  return found;
}

// Registers the meta-object as the uncreatable QML type "Enums" of the module.
void registerEnumQmlType(const char* uri, int versionMajor, int versionMinor);

}  // namespace qirvo::enums
