// New identifiers: a random (version 4) UUID from the system's secure random
// source, written as 36 lower-case characters in groups of 8-4-4-4-12. The one
// source of UUIDs for installation ids, message ids, rule groups and the rest.
#pragma once

#include <QString>

namespace qirvo::state {

QString randomUuidV4();

}  // namespace qirvo::state
