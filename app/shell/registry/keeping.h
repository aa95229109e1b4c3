// A service that holds other services by reference keeps them alive as long
// as itself: the pointer a row yields owns the object and, after it, those.
#pragma once

#include <initializer_list>
#include <memory>
#include <vector>

namespace qirvo::shell {

template <class T>
std::shared_ptr<T> keeping(std::shared_ptr<T> object, std::initializer_list<std::shared_ptr<const void>> keep) {
  struct Held {
    std::shared_ptr<T> object;
    std::vector<std::shared_ptr<const void>> keep;
    ~Held() { object.reset(); }  // the object goes before what it refers to
  };
  auto held = std::make_shared<Held>(Held{object, keep});
  return std::shared_ptr<T>(held, object.get());
}

}  // namespace qirvo::shell
