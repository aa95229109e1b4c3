#pragma once
// RFC 3986 URLs (parsed by liburiparser). The components are kept in their
// written, percent-encoded form; username() and password() decode the user info.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "httplib/common/result.h"

namespace corvel {

class Url {
 public:
  // Any URI reference: absolute ("https://h/p"), or relative ("/p", "../q").
  // Messages name the fault and its offset, never the text.
  static Result<Url> parse(std::string_view text);
  // The same into `out`, which is left as it was on an error.
  static Error parseInto(std::string_view text, Url& out);
  // The same reading without the shortcut parse() takes for the plain forms
  // ("scheme://host[:port][/path][?query][#fragment]" of plain characters): for
  // checks that both agree.
  static Result<Url> parseGeneral(std::string_view text);

  const std::string& scheme() const { return scheme_; }  // lower case
  bool hasAuthority() const { return hasAuthority_; }
  const std::string& userInfo() const { return userInfo_; }  // raw
  bool hasUserInfo() const { return hasUserInfo_; }
  std::string username() const;  // decoded
  std::string password() const;  // decoded
  bool hasPassword() const;
  const std::string& host() const { return host_; }  // IPv6 without brackets
  bool hostIsIpv6() const { return ipv6_; }
  const std::string& port() const { return port_; }  // empty when not given
  std::string hostPort() const;                      // "h:1", "[::1]:1", "h"
  const std::string& path() const { return path_; }  // raw
  const std::string& rawQuery() const { return query_; }
  bool hasQuery() const { return hasQuery_; }
  const std::string& fragment() const { return fragment_; }
  bool hasFragment() const { return hasFragment_; }

  // The port, or the scheme's well-known one (http 80, https 443, socks5 1080).
  int effectivePort() const;

  std::string toString() const;
  // The same into `out` (replacing what it held, in its room), the fragment left
  // out unless asked for.
  void writeTo(std::string& out, bool withFragment) const;
  // The reference resolved against this URL (RFC 3986 section 5.2).
  Result<Url> resolve(std::string_view reference) const;

 private:
  // True when `text` is of the plain forms, read into `out` (all of it).
  static bool parsePlain(std::string_view text, Url& out);

  std::string scheme_, userInfo_, host_, port_, path_, query_, fragment_;
  bool hasAuthority_ = false, hasUserInfo_ = false, ipv6_ = false, hasQuery_ = false, hasFragment_ = false;
  int portNumber_ = 0;  // port_ read, when given
};

Result<std::string> percentDecode(std::string_view text);
// application/x-www-form-urlencoded pairs.
std::string formEscape(std::string_view text);
Result<std::vector<std::pair<std::string, std::string>>> parseFormQuery(std::string_view rawQuery);
// Pairs written with their keys in ascending order (stable for equal keys).
std::string encodeFormQuery(std::vector<std::pair<std::string, std::string>> pairs);

}  // namespace corvel
