/*
 * Builds a ConfigValue tree from libfyaml's event stream for a single YAML document. The text is
 * checked as UTF-8 first; then each event goes to open, close, scalar or alias. A stack of frames
 * holds the open collections, and place puts each finished value into the innermost one or makes
 * it the root. Anchored values are kept with their size and height, so that aliases can be copied
 * within the limits. Refused input ends in a YamlSyntaxError with a position, and a failed parser
 * setup in bad_alloc.
 */
#include "app/config/yaml_parse.h"

#include "app/config/utf8_sequence.h"

#include <libfyaml.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qirvo::config {

// The base class is initialised before the members, so the message is built from kind before kind
// is moved away.
YamlSyntaxError::YamlSyntaxError(std::string kind, int line, int column)
    : std::runtime_error(kind + " at line " + std::to_string(line) + ", column " + std::to_string(column)),
      kind_(std::move(kind)),
      line_(line),
      column_(column) {}

namespace {

using Object = ConfigValue::object_t;

// The full form of the standard tags: "!!int" is this prefix followed by "int".
constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";

// The empty text is the value of a bare "key:". Other spellings, such as "nULL", stay text.
bool isNullText(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

// Just these spellings count; "yes", "no", "on" and "off" stay text.
std::optional<bool> boolText(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

bool allDigits(std::string_view s, int base) {
  // A lone sign or a bare prefix leaves no digits and so is no number.
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                               : (c >= '0' && c < static_cast<char>('0' + base));
    if (!ok) return false;
  }
  return true;
}

// Digits of one base as a number: an int64 when it fits, else a real; none
// when even a real cannot hold it (JSON has no infinity).
std::optional<ConfigValue> digitsValue(std::string_view digits, int base, bool negative) {
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  // The negative range reaches one further: -9223372036854775808 is still an integer, while
  // 9223372036854775808 becomes a real.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  if (ec == std::errc() && end == digits.data() + digits.size() && magnitude <= limit) {
    // The magnitude 2^63 has no positive int64 to negate, so the minimum is returned directly.
    if (negative) return magnitude == limit ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
  }
  double real = 0;
  if (base == 10) {
    std::from_chars(digits.data(), digits.data() + digits.size(), real);
  } else {
    for (char c : digits) {
      // Setting bit 0x20 lowers a letter, so both 'F' and 'f' give 15.
      const int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
      real = real * base + d;
    }
  }
  if (!std::isfinite(real)) return std::nullopt;
  return negative ? -real : real;
}

std::optional<ConfigValue> intText(std::string_view s) {
  bool negative = false;
  std::string_view body = s;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
    if (allDigits(body, 10)) return digitsValue(body, 10, negative);
    return std::nullopt;  // signs belong to decimals only
  }
  if (body.size() > 2 && body[0] == '0' && body[1] == 'x' && allDigits(body.substr(2), 16))
    return digitsValue(body.substr(2), 16, false);
  if (body.size() > 2 && body[0] == '0' && body[1] == 'o' && allDigits(body.substr(2), 8))
    return digitsValue(body.substr(2), 8, false);
  // Leading zeros do not mean octal: "010" is 10, while "0o10" is 8.
  if (allDigits(body, 10)) return digitsValue(body, 10, false);
  return std::nullopt;
}

// [-+]? (\.[0-9]+ | [0-9]+(\.[0-9]*)?) ([eE][-+]?[0-9]+)?
std::optional<double> realText(std::string_view s) {
  // The whole text is matched against the grammar before from_chars sees it, because from_chars
  // would also accept words such as "inf" and "nan".
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto digits = [&] {
    const std::size_t from = i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
    return i - from;
  };
  bool negative = false;
  // from_chars refuses a leading plus, so the sign is taken off here and applied to the result at
  // the end.
  if (i < n && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  const std::size_t start = i;
  const std::size_t intDigits = digits();
  std::size_t fracDigits = 0;
  if (i < n && s[i] == '.') {
    ++i;
    fracDigits = digits();
  } else if (intDigits == 0) {
    return std::nullopt;
  }
  if (intDigits == 0 && fracDigits == 0) return std::nullopt;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
    if (digits() == 0) return std::nullopt;
  }
  // Anything left over makes it text, as with "1.2.3".
  if (i != n) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(s.data() + start, s.data() + n, value);
  // A real too large for a double stays text, like ".inf"; one too small is 0.
  if (ec == std::errc::result_out_of_range) {
    // The exponent's sign decides: "1e-400" becomes 0 and "1e400" stays text. The scan above has
    // made sure that a character follows the "e".
    const std::size_t e = s.find_first_of("eE");
    if (e == std::string_view::npos || s[e + 1] != '-') return std::nullopt;
    value = 0;
  } else if (ec != std::errc() || end != s.data() + n || !std::isfinite(value)) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

ConfigValue plainScalar(std::string_view s) {
  if (isNullText(s)) return nullptr;
  if (auto b = boolText(s)) return *b;
  // Integers come before reals, since realText would accept "12" as well and turn it into a real.
  if (auto i = intText(s)) return std::move(*i);
  if (auto r = realText(s)) return *r;
  return std::string(s);
}

// The view may point into memory held by the token, so it must be copied before the event is
// freed. A missing token and an empty text look the same to the caller.
std::string_view tokenText(fy_token* token) {
  if (!token) return {};
  std::size_t len = 0;
  const char* text = fy_token_get_text(token, &len);
  return text ? std::string_view(text, len) : std::string_view();
}

// Whether the single-line text of a scalar is its value as it stands: no line
// break (also none of NEL, LS, PS) and not the one character that starts an
// escape in its style. One pass: this runs for every scalar of the profile.
bool standsAsItIs(std::string_view raw, char escape) {
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  const std::size_t n = raw.size();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = p[i];
    if (c >= 0x20 && c < 0x80) {
      if (c == static_cast<unsigned char>(escape)) return false;
      continue;
    }
    if (c == '\n' || c == '\r') return false;
    // In UTF-8, NEL is C2 85, and LS and PS are E2 80 A8 and E2 80 A9. A scalar with one of them
    // gets its text from libfyaml.
    if (c == 0xC2 && i + 1 < n && p[i + 1] == 0x85) return false;
    if (c == 0xE2 && i + 2 < n && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) return false;
  }
  return true;
}

// A scalar's text. libfyaml builds it in an allocation of its own for nearly
// every token; a single-line scalar with nothing to fold or unescape is the
// input between its marks, which is taken directly (the parse's largest cost
// after the scan itself on a large profile).
std::string_view scalarText(fy_token* token, std::string_view input) {
  char escape = 0;
  switch (fy_token_scalar_style(token)) {
    case FYSS_PLAIN: escape = '\n';  // none besides the line breaks
      break;
    // A doubled quote is the only escape in this style, so 'it''s' goes to libfyaml and 'its' is
    // taken directly.
    case FYSS_SINGLE_QUOTED: escape = '\'';
      break;
    case FYSS_DOUBLE_QUOTED: escape = '\\';
      break;
    // Block scalars need their indentation removed, so the raw input is never their value.
    default: return tokenText(token);
  }
  const fy_mark* start = fy_token_start_mark(token);
  const fy_mark* end = fy_token_end_mark(token);
  // The marks are used as byte offsets, so input must be the same text the parser was given.
  // Missing or unfitting marks fall back to libfyaml's own text.
  if (start && end && start->input_pos <= end->input_pos && end->input_pos <= input.size()) {
    const std::string_view raw = input.substr(start->input_pos, end->input_pos - start->input_pos);
    if (standsAsItIs(raw, escape)) return raw;
  }
  return tokenText(token);
}

ConfigValue scalarValue(fy_event* event, std::string_view input) {
  fy_token* token = fy_event_get_token(event);
  const std::string_view text = scalarText(token, input);
  const std::string_view tag = tokenText(fy_event_get_tag_token(event));
  // An explicit tag outweighs the quoting: !!int "12" is the number 12 and !!str 12 is text. A
  // standard tag not listed here falls through to the rules for untagged scalars.
  if (tag.substr(0, kTagPrefix.size()) == kTagPrefix) {
    const std::string_view core = tag.substr(kTagPrefix.size());
    if (core == "str") return std::string(text);
    if (core == "null") return nullptr;
    if (core == "bool") {
      if (auto b = boolText(text)) return *b;
      // Text that does not fit its tag is kept as text instead of failing the parse.
      return std::string(text);
    }
    if (core == "int") {
      if (auto i = intText(text)) return std::move(*i);
      return std::string(text);
    }
    if (core == "float") {
      // intText goes first because realText knows no prefixes: !!float 0x10 is 16.0.
      if (auto i = intText(text)) return ConfigValue(i->get<double>());
      if (auto r = realText(text)) return *r;
      return std::string(text);
    }
  } else if (tag == "!") {
    return std::string(text);
  }
  // Quoted and block scalars are never typed, so "true" in quotes stays text.
  if (fy_token_scalar_style(token) != FYSS_PLAIN) return std::string(text);
  return plainScalar(text);
}

// Only a plain, untagged "<<" merges; quoted or tagged, it is an ordinary key.
bool isMergeKey(fy_event* event, std::string_view input) {
  fy_token* token = fy_event_get_token(event);
  return fy_token_scalar_style(token) == FYSS_PLAIN && !fy_event_get_tag_token(event) &&
         scalarText(token, input) == "<<";
}

std::pair<int, int> position(fy_event* event) {
  // The marks count from zero and the messages from one; 0, 0 stands for an unknown place.
  const fy_mark* mark = fy_event_start_mark(event);
  return mark ? std::pair{mark->line + 1, mark->column + 1} : std::pair{0, 0};
}

// The offset of the first byte that breaks UTF-8, or none. YAML text is
// Unicode, and libfyaml 0.7.12 can spin for ever on some invalid bytes (in a
// directive line), so such text never reaches it.
std::optional<std::size_t> firstInvalidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = utf8SequenceLength(s, i);
    if (len == 0) return i;
    i += len;
  }
  return std::nullopt;
}

// Columns count characters, not bytes: continuation bytes are passed over, so "ä" moves the column
// by one.
std::pair<int, int> lineAndColumn(std::string_view s, std::size_t offset) {
  int line = 1, column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    if (s[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return {line, column};
}

// A built value with what an alias to it needs to know.
struct Built {
  ConfigValue value;
  // A scalar has 0, [1, 2] has 1 and [[1]] has 2.
  std::size_t height = 0;  // nesting levels of collections inside
};

struct Anchored {
  ConfigValue value;
  // Counted once when the anchor is stored, so an alias need not walk the value to check the
  // limit.
  std::size_t nodes = 0;
  std::size_t height = 0;
  // Absent for a collection, which is how an alias to one is refused as a key.
  std::optional<std::string> keyText;  // a scalar's text, for use as a key
};

std::size_t countNodes(const ConfigValue& v) {
  // The collection itself counts and keys do not: {a: [1, 2]} has four nodes.
  std::size_t n = 1;
  if (v.is_object())
    for (const auto& [k, child] : v.get_ref<const Object&>()) n += countNodes(child);
  else if (v.is_array())
    for (const auto& child : v) n += countNodes(child);
  return n;
}

// One open collection.
struct Frame {
  bool isMap = false;
  ConfigValue value;
  std::string anchor;
  std::size_t height = 0;
  // Mappings: the pending key, and where each key sits.
  bool haveKey = false;
  bool keyIsMerge = false;
  std::string key;
  struct Slot {
    // Entries are only appended or overwritten in place, so a position stays right until the
    // mapping closes.
    std::size_t index;
    // False for a key that came from a merge, which an explicit key may still replace.
    bool explicitKey;
  };
  // Finds a key by its hash, sparing a scan of the entries for each new key of a large mapping.
  std::unordered_map<std::string, Slot> slots;
};

class Builder {
 public:
  Builder(const YamlLimits& limits, YamlParseStats* stats) : limits_(limits), stats_(stats) {}

  ConfigValue run(std::string_view text) {
    if (const auto bad = firstInvalidUtf8(text)) {
      const auto [line, column] = lineAndColumn(text, *bad);
      throw YamlSyntaxError("invalid UTF-8", line, column);
    }
    fy_diag_cfg diagCfg;
    fy_diag_cfg_default(&diagCfg);
    // Nothing is printed; the errors are collected instead, and libraryError takes the position
    // from them.
    diagCfg.fp = nullptr;
    diagCfg.output_fn = nullptr;
    diagCfg.show_source = false;
    input_ = text;
    diag_.reset(fy_diag_create(&diagCfg));
    if (!diag_) throw std::bad_alloc();
    fy_diag_set_collect_errors(diag_.get(), true);
    fy_parse_cfg cfg{};
    // Our own depth check stops deep input before libfyaml's fixed limit would.
    cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2 | FYPCF_DISABLE_DEPTH_LIMIT);
    cfg.diag = diag_.get();
    parser_.reset(fy_parser_create(&cfg));
    if (!parser_ || fy_parser_set_string(parser_.get(), text.data(), text.size()) != 0) throw std::bad_alloc();

    int documents = 0;
    for (;;) {
      // Null means either the end of the stream or an error; the check after the loop tells them
      // apart.
      fy_event* raw = fy_parser_parse(parser_.get());
      if (!raw) break;
      // The handlers throw on bad input, so the event is owned here and freed on that path too.
      EventPtr event(raw, EventFree{parser_.get()});
      switch (raw->type) {
        case FYET_DOCUMENT_START:
          if (++documents > 1) fail("second document", raw);
          break;
        case FYET_MAPPING_START:
        case FYET_SEQUENCE_START: open(raw);
          break;
        case FYET_MAPPING_END:
        case FYET_SEQUENCE_END: close();
          break;
        case FYET_SCALAR: scalar(raw);
          break;
        case FYET_ALIAS: alias(raw);
          break;
        default: break;
      }
    }
    if (fy_parser_get_stream_error(parser_.get())) libraryError();
    // Input without any document leaves the root as it was default-constructed.
    return std::move(root_);
  }

 private:
  struct EventFree {
    fy_parser* parser;
    void operator()(fy_event* e) const { fy_parser_event_free(parser, e); }
  };
  using EventPtr = std::unique_ptr<fy_event, EventFree>;
  struct ParserFree {
    void operator()(fy_parser* p) const { fy_parser_destroy(p); }
  };
  struct DiagFree {
    void operator()(fy_diag* d) const { fy_diag_destroy(d); }
  };

  [[noreturn]] void fail(const char* kind, fy_event* event) {
    auto [line, column] = position(event);
    throw YamlSyntaxError(kind, line, column);
  }

  [[noreturn]] void libraryError() {
    void* it = nullptr;
    if (fy_diag_error* e = fy_diag_errors_iterate(diag_.get(), &it)) throw YamlSyntaxError("syntax error", e->line, e->column);
    throw YamlSyntaxError("syntax error", 0, 0);
  }

  // True only directly inside a mapping that waits for a key; place clears haveKey once the value
  // has arrived.
  bool atKey() const { return !frames_.empty() && frames_.back().isMap && !frames_.back().haveKey; }

  std::string anchorOf(fy_event* event) { return std::string(tokenText(fy_event_get_anchor_token(event))); }

  void open(fy_event* event) {
    if (atKey()) fail("collection as a key", event);
    // Checked before the push: with a maxDepth of 3, the fourth nested collection fails.
    if (frames_.size() + 1 > limits_.maxDepth) fail("nesting too deep", event);
    Frame f;
    f.isMap = event->type == FYET_MAPPING_START;
    f.value = f.isMap ? ConfigValue::object() : ConfigValue::array();
    f.anchor = anchorOf(event);
    frames_.push_back(std::move(f));
    // Pushed and popped together with the frame, so that a merge error found at the closing event
    // can name the place where the collection began.
    openEvents_.push_back(position(event));
  }

  void close() {
    Frame f = std::move(frames_.back());
    // The frame has to leave the stack first, because place writes into the top one, which must
    // now be the parent.
    frames_.pop_back();
    const auto where = openEvents_.back();
    openEvents_.pop_back();
    Built built{std::move(f.value), f.height + 1};
    // The anchor becomes known only when its collection closes, so in "&x [*x]" the inner alias is
    // undefined unless an earlier anchor has that name. It comes before place, which moves the
    // value away.
    if (!f.anchor.empty()) remember(f.anchor, built, std::nullopt);
    place(std::move(built), where);
  }

  void scalar(fy_event* event) {
    const std::string anchor = anchorOf(event);
    if (atKey()) {
      Frame& f = frames_.back();
      f.keyIsMerge = isMergeKey(event, input_);
      // Keys keep their text and are never typed: the key 1 becomes "1" and null becomes "null".
      f.key = std::string(scalarText(fy_event_get_token(event), input_));
      f.haveKey = true;
      if (!anchor.empty()) remember(anchor, Built{f.key, 0}, f.key);
      // A merge key is exempt, so "<<" may occur more than once in a mapping.
      if (!f.keyIsMerge) checkDuplicate(f, event);
      return;
    }
    Built built{scalarValue(event, input_), 0};
    // The written text is kept beside the typed value: after "&p 0x10", the alias gives 16 as a
    // value but "0x10" as a key.
    if (!anchor.empty()) remember(anchor, built, std::string(scalarText(fy_event_get_token(event), input_)));
    place(std::move(built), position(event));
  }

  void alias(fy_event* event) {
    const std::string name(tokenText(event->alias.anchor));
    auto it = anchors_.find(name);
    if (it == anchors_.end()) fail("undefined alias", event);
    const Anchored& a = it->second;
    if (atKey()) {
      if (!a.keyText) fail("collection as a key", event);
      Frame& f = frames_.back();
      f.key = *a.keyText;
      // An alias never merges, even if the anchored text is "<<".
      f.keyIsMerge = false;
      f.haveKey = true;
      checkDuplicate(f, event);
      return;
    }
    // The sum runs over the whole document and counts expanded content: with &a [1, 2] at three
    // nodes, &b [*a, *a] has seven, and each later *b adds all seven. This bounds the growth of
    // aliases nested in aliases.
    aliasNodes_ += a.nodes;
    // Written before the check, so the caller also sees the count that went over the limit.
    if (stats_) stats_->aliasNodes = aliasNodes_;
    if (aliasNodes_ > limits_.maxAliasNodes) fail("too many alias nodes", event);
    // The copy brings its own levels: under two open collections, a value of height 2 needs a
    // maxDepth of at least 4.
    if (frames_.size() + a.height > limits_.maxDepth) fail("nesting too deep", event);
    place(Built{a.value, a.height}, position(event));
  }

  void remember(const std::string& name, const Built& built, std::optional<std::string> keyText) {
    Anchored a{built.value, countNodes(built.value), built.height, std::move(keyText)};
    // An anchor name may be used again; aliases from here on get the newer value, while earlier
    // copies stay as they are.
    anchors_.insert_or_assign(name, std::move(a));
  }

  void checkDuplicate(Frame& f, fy_event* event) {
    auto it = f.slots.find(f.key);
    // A key brought in by a merge is no duplicate. The test runs when the key is read, so the
    // error points at the second key and not at its value.
    if (it != f.slots.end() && it->second.explicitKey) fail("duplicate key", event);
  }

  void place(Built built, std::pair<int, int> where) {
    if (frames_.empty()) {
      root_ = std::move(built.value);
      return;
    }
    Frame& f = frames_.back();
    // The tallest child counts; close adds one for the collection itself.
    f.height = std::max(f.height, built.height);
    if (!f.isMap) {
      f.value.get_ref<ConfigValue::array_t&>().push_back(std::move(built.value));
      return;
    }
    f.haveKey = false;
    Object& object = f.value.get_ref<Object&>();
    if (f.keyIsMerge) {
      merge(f, object, std::move(built.value), where);
      return;
    }
    auto it = f.slots.find(f.key);
    if (it != f.slots.end()) {
      // A merged key: the explicit value takes its place.
      static_cast<Object::Container&>(object)[it->second.index].second = std::move(built.value);
      // From now on the key counts as explicit, so writing it once more is a duplicate.
      it->second.explicitKey = true;
      return;
    }
    // This must come before the append: the size is still the new entry's index, and the next line
    // moves the key away.
    f.slots.emplace(f.key, Frame::Slot{object.size(), true});
    // Appending through the underlying container skips the object's own search for an equal key,
    // which the slots have already ruled out.
    object.Object::Container::emplace_back(std::move(f.key), std::move(built.value));
  }

  // The source is a copy of its own, so moving its values out leaves the anchored original whole
  // for later aliases.
  void merge(Frame& f, Object& object, ConfigValue source, std::pair<int, int> where) {
    auto mergeOne = [&](ConfigValue& from) {
      if (!from.is_object()) throw YamlSyntaxError("merge of a value that is not a mapping", where.first, where.second);
      for (auto& [k, v] : static_cast<Object::Container&>(from.get_ref<Object&>())) {
        if (f.slots.count(k)) continue;  // explicit keys and earlier sources win
        // Marked as not explicit, so in {<<: {a: 1}, a: 2} the later value 2 replaces 1 at the
        // same position.
        f.slots.emplace(k, Frame::Slot{object.size(), false});
        object.Object::Container::emplace_back(k, std::move(v));
      }
    };
    // A sequence merges in order: [{a: 1}, {a: 2, b: 3}] gives a 1 and b 3.
    if (source.is_array()) {
      for (auto& element : source) mergeOne(element);
    } else {
      mergeOne(source);
    }
  }

  // Held by reference, so the limits must outlive the builder.
  const YamlLimits& limits_;
  YamlParseStats* stats_;
  std::string_view input_;
  // Declared before the parser and therefore destroyed after it, since the parser is configured to
  // use this diag.
  std::unique_ptr<fy_diag, DiagFree> diag_;
  std::unique_ptr<fy_parser, ParserFree> parser_;
  std::vector<Frame> frames_;
  std::vector<std::pair<int, int>> openEvents_;
  std::unordered_map<std::string, Anchored> anchors_;
  std::size_t aliasNodes_ = 0;
  ConfigValue root_;
};

}  // namespace

ConfigValue parseYamlDocument(std::string_view text, const YamlLimits& limits, YamlParseStats* stats) {
  // Cleared first, so that a parse that fails early leaves no figures from a previous one.
  if (stats) *stats = {};
  Builder builder(limits, stats);
  return builder.run(text);
}

}  // namespace qirvo::config
