#pragma once
// The text of a caught failure, as the apply run logs and passes it on.
#include <exception>
#include <string>

namespace qirvo::config {

inline std::string errorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace qirvo::config
