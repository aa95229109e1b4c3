#pragma once
// The listener of links the system hands the app (launch link and later
// ones). Its view-side plugin comes with the window layer; until a build
// provides it, reading appLinksListenerProvider fails with a state error and
// tests override it.
#include <memory>

#include "app/state/provider/provider.h"

namespace qirvo::services {

class AppLinksListener {
 public:
  virtual ~AppLinksListener();
};

extern const state::Provider<std::shared_ptr<AppLinksListener>> appLinksListenerProvider;

}  // namespace qirvo::services
