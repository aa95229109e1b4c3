// Upload and download figures as the core reports them, whole or real.
#pragma once

#include "app/state/values/number.h"
#include "app/state/records/record.h"

namespace qirvo::state {

// JSON {"up": up, "down": down}; a missing or null member reads as 0, any
// other kind than a number fails the read.
struct Traffic {
  Number up;
  Number down;
  QIRVO_RECORD(Traffic, up, down)
};

}  // namespace qirvo::state
