#include "net/url.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>

#include <curl/curl.h>

#include "net/curl_handles.h"
#include "util/text.h"

namespace kendrivel::net {

namespace {

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  CurlText owned(text);
  return std::string(text);
}

constexpr unsigned kFlags = CURLU_NON_SUPPORT_SCHEME;

// The special schemes' default ports of the WHATWG URL Standard; 0 for every other scheme.
uint16_t default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

bool is_pchar(unsigned char c) {
  return is_unreserved(c) ||
         std::string_view("!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string percent_encode(std::string_view text, bool (*keep)(unsigned char)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (keep(byte)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

}  // namespace

class UrlReader {
 public:
  static Result<Url> read(CURLU* handle) {
    Url url;
    url.scheme_ = ascii_lower(part(handle, CURLUPART_SCHEME).value_or(""));
    url.user_ = part(handle, CURLUPART_USER).value_or("");
    url.password_ = part(handle, CURLUPART_PASSWORD).value_or("");
    url.host_ = ascii_lower(part(handle, CURLUPART_HOST).value_or(""));
    // curl decodes a percent-encoded host and lets a control character, a space or a "%"
    // through ("a%7Fb", "a%257Fb"), which no name holds and which the URL's own text could not
    // carry: written out, it reads as another host or none.
    if (std::ranges::any_of(url.host_,
                            [](unsigned char c) { return c <= 0x20 || c == 0x7F || c == '%'; })) {
      return fail(ErrorCode::kInvalidArgument, curl_url_strerror(CURLUE_BAD_HOSTNAME));
    }
    if (auto port = part(handle, CURLUPART_PORT)) {
      unsigned value = 0;
      auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), value);
      if (error != std::errc() || end != port->data() + port->size() || value > 65535) {
        return fail(ErrorCode::kInvalidArgument, "invalid port number");
      }
      // As the WHATWG URL Standard does: a port written out that is the scheme's default is
      // no port, so both spellings of one address are the same URL.
      if (value != default_port(url.scheme_)) url.port_ = static_cast<uint16_t>(value);
    }
    url.path_ = part(handle, CURLUPART_PATH).value_or("/");
    if (url.path_.empty()) url.path_ = "/";
    url.query_ = part(handle, CURLUPART_QUERY);
    url.fragment_ = part(handle, CURLUPART_FRAGMENT);
    return url;
  }
};

namespace {

Result<Url> read_url(const std::string& text) {
  CurlUrl handle(curl_url());
  if (!handle) return fail("no memory to read a URL");
  if (CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), kFlags);
      code != CURLUE_OK) {
    return fail(ErrorCode::kInvalidArgument, curl_url_strerror(code));
  }
  return UrlReader::read(handle.get());
}

}  // namespace

Result<Url> Url::parse(std::string_view text) {
  auto url = read_url(std::string(text));
  // curl decodes a percent-encoded host after it has put a numeric host in its dotted form:
  // "x://%33333" reads as host "3333", whose own text "x://3333" reads as "0.0.13.5". A URL
  // written with an escape is read once more from its own text, so that it and its text are
  // one address.
  if (!url || text.find('%') == std::string_view::npos) return url;
  return read_url(url->text());
}

Result<Url> Url::resolve(std::string_view reference) const {
  CurlUrl handle(curl_url());
  if (!handle) return fail("no memory to read a URL");
  const std::string base = text();
  std::string owned(reference);
  if (CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), kFlags);
      code != CURLUE_OK) {
    return fail(ErrorCode::kInvalidArgument, curl_url_strerror(code));
  }
  if (CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), kFlags);
      code != CURLUE_OK) {
    return fail(ErrorCode::kInvalidArgument, curl_url_strerror(code));
  }
  auto url = UrlReader::read(handle.get());
  if (!url || reference.find('%') == std::string_view::npos) return url;
  return read_url(url->text());  // as parse does
}

uint16_t Url::port() const { return port_ ? *port_ : default_port(scheme_); }

bool Url::same_origin(const Url& other) const {
  return scheme_ == other.scheme_ && host_ == other.host_ && port() == other.port();
}

std::string Url::text() const {
  std::string out = scheme_ + "://";
  if (!user_.empty() || !password_.empty()) {
    out += user_;
    if (!password_.empty()) out += ":" + password_;
    out += "@";
  }
  out += host_;
  if (port_) out += ":" + std::to_string(*port_);
  out += path_;
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

std::string encode_path_segment(std::string_view segment) {
  return percent_encode(segment, is_pchar);
}

std::string encode_query_component(std::string_view component) {
  return percent_encode(component, is_unreserved);
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace kendrivel::net
