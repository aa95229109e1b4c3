#pragma once
// The stand-ins' names for the shared sealing code (tools/sealing): the
// backend stand-ins and the tests seal for the app with it.
#include "tools/sealing/seal_for_app.h"

namespace qirvo::standins {

using StandInKeyPair = sealing::KeyPair;
using sealing::sealForApp;

inline StandInKeyPair makeStandInKeyPair(int bits = 2048) { return sealing::makeKeyPair(bits); }

}  // namespace qirvo::standins
