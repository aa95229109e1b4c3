// How the application answers the window's close request: it exits, or hides
// the window to the tray when the settings ask for it. The shutdown sequence
// itself belongs to the application shell; the home page only hands over.
#pragma once

#include <memory>

#include "app/state/provider/provider.h"

namespace qirvo::ui {

class AppShutdown {
 public:
  virtual ~AppShutdown() = default;
  virtual void handleCloseRequest() = 0;
};

// Without a window nothing can be closed: the default does nothing. The host
// binds its window.
extern const state::Provider<std::shared_ptr<AppShutdown>> appShutdownProvider;

}  // namespace qirvo::ui
