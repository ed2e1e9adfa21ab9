// Absolute URLs taken apart and put together again: parsing (any scheme), references resolved
// against a base with dot segments removed, origins, and paths edited segment by segment with
// each segment percent-encoded, so that a name holding "/", "#", "?" or "%" stays one segment.
// Components are kept in their encoded form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace kendrivel::net {

class UrlReader;

class Url {
 public:
  // An absolute URL; the error message is the parser's description of the failure.
  static Result<Url> parse(std::string_view text);

  // The reference (absolute, absolute-path or relative) resolved against this URL.
  Result<Url> resolve(std::string_view reference) const;

  const std::string& scheme() const { return scheme_; }  // lower case
  const std::string& host() const { return host_; }      // lower case, "[...]" for IPv6
  // A port written out that is the scheme's default counts as none, as in the WHATWG URL
  // Standard: "https://h:443/" is "https://h/".
  std::optional<uint16_t> explicit_port() const { return port_; }
  // The explicit port, else the scheme's default (443 for https, 80 for http, 0 unknown).
  uint16_t port() const;
  const std::string& user() const { return user_; }          // encoded
  const std::string& password() const { return password_; }  // encoded
  const std::string& path() const { return path_; }          // encoded, "/" at least
  bool has_query() const { return query_.has_value(); }

  void set_path(std::string path) { path_ = std::move(path); }
  void clear_user_info() {
    user_.clear();
    password_.clear();
  }

  // Same scheme, host and port.
  bool same_origin(const Url& other) const;

  std::string text() const;

 private:
  friend class UrlReader;
  std::string scheme_;
  std::string user_;
  std::string password_;
  std::string host_;
  std::optional<uint16_t> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The percent-encoders, one per set of RFC 3986, each escaping every byte outside its set as
// "%XX" with upper-case hex digits, so that the text reaches the peer as the same bytes.

// One path segment: everything but pchar (unreserved, sub-delims, ":" and "@") is escaped, so a
// name holding "/", "#", "?" or "%" stays one segment.
std::string encode_path_segment(std::string_view segment);

// One name or value of a query or of a form body: everything but the unreserved characters
// (ALPHA DIGIT "-" "." "_" "~") is escaped, "&", "=", "+" and space included. It is also AWS
// Signature Version 4's UriEncode.
std::string encode_query_component(std::string_view component);

// %XX escapes decoded to bytes ("+" stays "+"); a "%" not followed by two hex digits stays.
std::string percent_decode(std::string_view text);

}  // namespace kendrivel::net
