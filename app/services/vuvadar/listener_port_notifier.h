// The local port of the core listener "vuvadar-in", through which the native
// library's own requests travel while the core runs; 0 when there is none.
// The start-up preload seeds it from the stored patch; afterwards only the
// configuration applier's port resolution writes it.
#pragma once

#include "app/state/provider/provider.h"

namespace qirvo::services {

class VuvaDarListenerPortNotifier : public state::Notifier<int> {
 public:
  int build() override { return 0; }
  int port() const { return state(); }
  void set(int port) { setState(port); }
};

inline const state::NotifierProvider<VuvaDarListenerPortNotifier> vuvaDarListenerPortProvider{
    "vuvaDarListenerPortProvider", state::Lifetime::keepAlive};

}  // namespace qirvo::services
