/*
 * Turns the environment's test-mode variables into one options value. read_e2e_options checks the
 * mode switch first and reads the rest only when it is on, handing the bridge text to
 * parse_bridge_address. A malformed value ends the read with an error instead of falling back to a
 * default.
 */
#include "runtime/e2e_mode.h"

#include <charconv>
#include <cstdlib>

#include <boost/asio/ip/address.hpp>

#include "util/env.h"
#include "util/expected_macros.h"
#include "util/test_hooks.h"

namespace kendrivel::runtime {
namespace {

bool valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the sequence length, and 0 marks a byte that cannot start
    // one. For 0xC3 0xA9, 0xC3 >> 5 is 6, so the length is 2, and 0xA9 >> 6 is 2, the mark of a
    // continuation byte.
    size_t length = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xe  ? 3
                    : (c >> 3) == 0x1e ? 4
                                       : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
    }
    i += length;
  }
  return true;
}

bool variable_present(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && valid_utf8(value);
}

}  // namespace

bool e2e_mode_enabled() { return test_mode_enabled(); }

Result<BridgeAddress> parse_bridge_address(std::string_view text) {
  // The last colon separates the port, because an IPv6 host has colons of its own: "[::1]:4000"
  // gives "[::1]" and "4000".
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    return fail("KENDRIVEL_E2E_BRIDGE must be ip:port, not {}", text);
  }
  std::string_view host = text.substr(0, colon);
  std::string_view port_text = text.substr(colon + 1);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);

  uint16_t port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The number must use up the whole text and fit 16 bits, so "80x" and "65536" are both refused.
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size()) {
    return fail("KENDRIVEL_E2E_BRIDGE has no valid port: {}", text);
  }
  boost::system::error_code parse_error;
  auto address = boost::asio::ip::make_address(std::string(host), parse_error);
  if (parse_error) return fail("KENDRIVEL_E2E_BRIDGE must name an IP address, not {}", host);
  if (!address.is_loopback()) {
    return fail("KENDRIVEL_E2E_BRIDGE must be a loopback address, not {}", host);
  }
  return BridgeAddress{address.to_string(), port};
}

Result<E2EOptions> read_e2e_options() {
  E2EOptions options;
  options.enabled = e2e_mode_enabled();
  // With test mode off the other variables are not read, so a bad value there cannot fail a normal
  // start.
  if (!options.enabled) return options;
  options.headless = variable_present("KENDRIVEL_E2E_HEADLESS");
  if (auto bridge = env_value("KENDRIVEL_E2E_BRIDGE")) {
    ASSIGN_OR_RETURN(auto address, parse_bridge_address(*bridge));
    options.bridge = address;
  }
  if (auto minute = env_value("KENDRIVEL_E2E_SYNC_MINUTE_SECONDS")) {
    uint64_t seconds = 0;
    auto [end, ec] = std::from_chars(minute->data(), minute->data() + minute->size(), seconds);
    if (ec != std::errc() || end != minute->data() + minute->size() || seconds < 1 ||
        seconds > 60) {
      return fail(
          "KENDRIVEL_E2E_SYNC_MINUTE_SECONDS must be a whole number of seconds from 1 to "
          "60, not {}",
          *minute);
    }
    options.sync_minute = std::chrono::seconds(seconds);
  }
  return options;
}

}  // namespace kendrivel::runtime
