#pragma once

#include <QStringList>

namespace qirvo::l10n {

// Back to the state of a fresh process: no registry, no current name, no
// cache, no current Messages. For tests only.
void resetMessageLookupForTesting();

// The names the registry holds (sorted); empty when there is no registry.
QStringList registeredLocaleNamesForTesting();

}  // namespace qirvo::l10n
