// A row whose object a later subsystem supplies: typed by the interface its
// users need, and until then failing its build with a state error that names it.
#pragma once

#include <memory>
#include <string>

#include "app/state/provider/provider.h"

namespace qirvo::shell {

inline std::string unprovidedText(const std::string& name) { return name + " has no implementation in this build"; }

template <class T>
state::Provider<std::shared_ptr<T>> unprovidedRow(const char* name) {
  return state::Provider<std::shared_ptr<T>>(
      name, [text = unprovidedText(name)](state::Ref&) -> std::shared_ptr<T> { throw state::StateError(text); },
      state::Lifetime::keepAlive);
}

}  // namespace qirvo::shell
