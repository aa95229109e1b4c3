#include "httplib/common/error.h"

#include <cstdio>

#include "httplib/common/utf8.h"

namespace corvel {

Error Error::make(std::string text) {
  Error e;
  e.node_ = std::make_shared<const Node>(Node{std::move(text), {}});
  return e;
}

Error Error::wrap(std::string text, std::vector<Error> wrapped) {
  Error e;
  e.node_ = std::make_shared<const Node>(Node{std::move(text), std::move(wrapped)});
  return e;
}

Error Error::join(std::vector<Error> errors) {
  std::vector<Error> members;
  std::string text;
  for (auto& m : errors) {
    if (!m) continue;
    if (!text.empty()) text += '\n';
    text += m.text();
    members.push_back(std::move(m));
  }
  if (members.empty()) return Error();
  return wrap(std::move(text), std::move(members));
}

// The library's shared values below are never destroyed: its threads (and its
// exit hook, which runs after the statics made later than the library's load
// are gone) may still use them while the process exits.

const std::string& Error::text() const {
  static const std::string& kNone = *new std::string();
  return node_ ? node_->text : kNone;
}

const std::vector<Error>& Error::wrapped() const {
  static const std::vector<Error>& kNone = *new std::vector<Error>();
  return node_ ? node_->wrapped : kNone;
}

bool Error::is(const Error& target) const {
  if (!node_ || !target.node_) return false;
  if (node_ == target.node_) return true;
  for (const auto& w : node_->wrapped)
    if (w.is(target)) return true;
  return false;
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  char buf[16];
  for (size_t i = 0; i < s.size();) {
    const utf8::Decoded d = utf8::decode(s, i);
    const int32_t c = d.codePoint;
    if (c < 0) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += buf;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\a') out += "\\a";
    else if (c == '\b') out += "\\b";
    else if (c == '\f') out += "\\f";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c == '\v') out += "\\v";
    else if (c < 0x20 || c == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
      out += buf;
    } else if ((c >= 0x80 && c < 0xA0) || c == 0xFEFF || c == 0x2028 || c == 0x2029) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    } else {
      out.append(s.substr(i, d.length));
    }
    i += d.length;
  }
  out += '"';
  return out;
}

namespace {

std::string defaultText(const FormatArg::Value& v) {
  struct Visitor {
    std::string operator()(std::string_view s) const { return std::string(s); }
    std::string operator()(int64_t n) const { return std::to_string(n); }
    std::string operator()(uint64_t n) const { return std::to_string(n); }
    std::string operator()(double d) const {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%g", d);
      return buf;
    }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(Duration d) const { return formatDuration(d); }
    std::string operator()(const Error& e) const { return e ? e.text() : "<nil>"; }
  };
  return std::visit(Visitor{}, v);
}

}  // namespace

namespace {

std::string format(std::string_view f, const std::vector<FormatArg>& args, std::vector<Error>* wrapped) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%' || i + 1 == f.size()) {
      out += f[i];
      continue;
    }
    const char verb = f[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      out += std::string("%!") + verb + "(MISSING)";
      continue;
    }
    const FormatArg::Value& v = args[next++].value();
    const auto bad = [&] { out += std::string("%!") + verb + "(" + defaultText(v) + ")"; };
    switch (verb) {
      case 's':
        if (std::holds_alternative<int64_t>(v) || std::holds_alternative<uint64_t>(v)) bad();
        else out += defaultText(v);
        break;
      case 'd':
        if (std::holds_alternative<int64_t>(v) || std::holds_alternative<uint64_t>(v)) out += defaultText(v);
        else bad();
        break;
      case 'q':
        if (auto* s = std::get_if<std::string_view>(&v)) out += quote(*s);
        else if (auto* e = std::get_if<Error>(&v)) out += quote(e->text());
        else bad();
        break;
      case 'w':
        if (auto* e = std::get_if<Error>(&v)) {
          out += defaultText(v);
          if (*e && wrapped) wrapped->push_back(*e);
        } else {
          bad();
        }
        break;
      case 'v':
        out += defaultText(v);
        break;
      default:
        bad();
    }
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += defaultText(args[k].value());
    }
    out += ")";
  }
  return out;
}

}  // namespace

std::string formatText(std::string_view f, const std::vector<FormatArg>& args) { return format(f, args, nullptr); }

Error errorfv(std::string_view f, const std::vector<FormatArg>& args) {
  std::vector<Error> wrapped;
  std::string text = format(f, args, &wrapped);
  return Error::wrap(std::move(text), std::move(wrapped));
}

const Error& canceledError() {
  static const Error& e = *new Error(Error::make("context canceled"));
  return e;
}

const Error& deadlineExceededError() {
  static const Error& e = *new Error(Error::make("context deadline exceeded"));
  return e;
}

}  // namespace corvel
