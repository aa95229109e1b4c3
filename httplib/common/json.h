#pragma once
// JSON of the library's records.
//
// The reader is strict: exactly one value, optionally surrounded by white space;
// anything after it is an error. Its messages name the kind of fault and the byte
// offset only, never a piece of the input (which may hold tokens or passwords).
// Invalid UTF-8 inside strings, and lone surrogates in \u escapes, read as U+FFFD.
//
// The writer is compact, keeps the members in their stored order, writes '<', '>'
// and '&' (and U+2028, U+2029) as \u escapes and every byte that is not valid UTF-8
// as \ufffd.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "httplib/common/result.h"

namespace corvel {

using Json = nlohmann::ordered_json;

Result<Json> parseJson(std::string_view text);
// True when the writer writes every byte of `s` as it is (printable ASCII other
// than '"', '\\', '<', '>' and '&').
bool needsNoEscape(std::string_view s);
std::string writeJson(const Json& value);

// Writes objects straight into a text, exactly as writeJson writes the same
// value, without building it first: for the records made on every request.
// Members go out in the order they are written.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}
  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& key(std::string_view name);
  JsonWriter& string(std::string_view s);
  // The same for texts the caller knows need no escape (see needsNoEscape()):
  // written as they are, without looking at them.
  JsonWriter& plainKey(std::string_view name);
  JsonWriter& plainMember(std::string_view name, std::string_view value);
  JsonWriter& integer(int64_t v);
  JsonWriter& null();
  JsonWriter& value(const Json& v);

 private:
  void separate();
  // Writes the separator and `"name":`, with `room` bytes after it for the
  // caller: where they go.
  char* writePlainKey(std::string_view name, size_t room);
  std::string& out_;
  bool comma_ = false;  // a member or value came before at this level
};

// Reads one JSON object member by member without building a document, for the
// records read on every request. It takes only what it is sure the document
// reader reads the same way: any fault, and any value that is not of the kind
// asked for, makes a call return false and every later call too (failed() then
// says so), and the caller reads the text with parseJson instead, which gives
// the same values and the error messages.
class JsonObjectScanner {
 public:
  explicit JsonObjectScanner(std::string_view text) : s_(text) {}
  // The outer object, at the start of the text.
  bool open();
  // The next member of the object open now: its key, and the value comes next.
  // False at the object's end (closed then) or on a fault.
  bool next(std::string& key);
  // The member's value, when it is of this kind.
  bool null();  // false, and nothing read, when the value is not null
  bool string(std::string& out);
  bool stringOrNull(std::string& out);  // null reads as the empty text
  bool integer(int64_t& out);  // an integer the document reader keeps as a signed 64-bit one
  bool boolean(bool& out);
  bool beginObject();  // its members follow through next()
  // The outer object closed with nothing but white space after it.
  bool done();
  bool failed() const { return failed_; }

 private:
  bool fail() {
    failed_ = true;
    return false;
  }
  void skipSpace();
  bool valueRead();

  std::string_view s_;
  size_t pos_ = 0;
  int depth_ = 0;
  bool comma_ = false;        // a member came before at this level
  bool expectValue_ = false;  // a key was read, its value comes next
  bool failed_ = false;
};

// Reads the members of one JSON object into typed fields. Absent members and JSON
// null leave a field as it is; a member of another type is an error naming the
// member. Members not asked for are ignored.
class JsonFields {
 public:
  // `value` must be an object (or null, which reads as an empty object).
  static Result<JsonFields> of(const Json& value);

  Error string(const char* key, std::string& out) const;
  Error integer(const char* key, int64_t& out) const;
  Error boolean(const char* key, bool& out) const;
  // An object whose members are strings (null members read as the empty text).
  // Later duplicates of a key replace earlier ones, as the reader keeps them.
  Error stringMap(const char* key, std::vector<std::pair<std::string, std::string>>& out) const;
  // The member's JSON as it stands, when present and not null.
  const Json* raw(const char* key) const;

 private:
  explicit JsonFields(const Json* obj) : obj_(obj) {}
  const Json* find(const char* key) const;
  const Json* obj_;
};

}  // namespace corvel
