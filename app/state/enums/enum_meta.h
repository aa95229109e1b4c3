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

#include "app/state/enums/enum_kit.h"

namespace qirvo::enums {

// Holds every enumeration declared so far (all of them once main has begun).
const QMetaObject& enumsMetaObject();

// The enumeration with that C++ name; invalid when there is none.
QMetaEnum qmetaEnumNamed(const char* identifier);

template <Enumeration E>
QMetaEnum qmetaEnum() {
  return qmetaEnumNamed(tableOf<E>().identifier);
}

// Registers the meta-object as the uncreatable QML type "Enums" of the module.
void registerEnumQmlType(const char* uri, int versionMajor, int versionMinor);

}  // namespace qirvo::enums
