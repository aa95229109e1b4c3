#pragma once

namespace qirvo::l10n {

// Back to the state of a fresh process: no registry, no current name, no
// cache, no current Messages. For tests only.
void resetMessageLookupForTesting();

}  // namespace qirvo::l10n
