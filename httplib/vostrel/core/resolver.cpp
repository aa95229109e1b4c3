#include "httplib/vostrel/core/resolver.h"

namespace corvel::vostrel {

Error closeResolver(const ResolverPtr& resolver) {
  if (auto* c = dynamic_cast<Closer*>(resolver.get())) return c->Close();
  return Error();
}

std::string fieldValueText(const Field& field) {
  if (const auto* s = std::get_if<std::string>(&field.Value)) return *s;
  if (const auto* n = std::get_if<int64_t>(&field.Value)) return std::to_string(*n);
  return formatDuration(std::get<Duration>(field.Value));
}

}  // namespace corvel::vostrel
