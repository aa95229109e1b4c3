#pragma once
// Transport URIs: scheme://host[:port][/path][?query][#options], the options as
// name=value pairs in the fragment. Each option record declares, per field, where
// its value comes from ("host", "port", "fragment=timeout", ...), whether it is
// required and its default.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "httplib/common/context.h"
#include "httplib/common/result.h"
#include "httplib/vostrel/core/record.h"

namespace corvel::vostrel::transport {

// The URI as written with the values of credential options masked.
std::string displayTransportURI(std::string_view uri);

// One declared field of an option record: its name (for error texts), its
// field spec "source[,required][,default=value]" and how a text becomes its value.
struct TransportURIField {
  std::string name;
  std::string spec;
  std::function<Error(const std::string& text)> set;
};

// Readers for the field types.
TransportURIField textField(std::string name, std::string spec, std::string& out);
TransportURIField boolField(std::string name, std::string spec, bool& out);
TransportURIField intField(std::string name, std::string spec, int64_t& out);
TransportURIField durationField(std::string name, std::string spec, Duration& out);
TransportURIField listField(std::string name, std::string spec, std::vector<std::string>& out);
// "http" or "https", any case.
TransportURIField protocolField(std::string name, std::string spec, std::string& out);

Error unmarshalTransportURI(std::string_view uri, std::string_view scheme, const std::vector<TransportURIField>& fields);

// Digits only: milliseconds; otherwise the duration syntax ("2s", "1m30s").
Result<Duration> parseFragmentDuration(std::string_view text);
Result<bool> parseBool(std::string_view text);
std::vector<std::string> splitAndTrim(std::string_view text, char separator);

// A context bounded by the transport's time-out. Without a time-out of its own and
// without a deadline from the caller, a query would wait forever on a silent
// server: the hard ceiling bounds it then.
class BoundedContext {
 public:
  BoundedContext(const Context& parent, Duration timeout, Duration hardCeiling);
  ~BoundedContext();
  BoundedContext(const BoundedContext&) = delete;
  BoundedContext& operator=(const BoundedContext&) = delete;
  const Context& context() const { return ctx_; }

 private:
  Context ctx_;
  bool owned_ = false;
};

inline constexpr Duration kDefaultHardCeiling = std::chrono::seconds(30);

// The type's mnemonic, or "unsupported record type %d".
Result<std::string> dnsTypeName(RecordType type);
// The mnemonic, or the number in decimal.
std::string recordTypeLabel(RecordType type);

}  // namespace corvel::vostrel::transport
