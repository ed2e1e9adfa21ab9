// Absolute URLs and references from servers' answers: the first line is a URL, the rest a
// reference resolved against it. A parsed URL's text parses again to the same text, and a path
// segment encoded and decoded is the segment.
#include <string_view>

#include "check.h"
#include "net/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kendrivel::net;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t line_end = input.find('\n');
  const std::string_view base = input.substr(0, line_end);
  const std::string_view reference =
      line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);

  FUZZ_CHECK(percent_decode(encode_path_segment(input)) == input);
  FUZZ_CHECK(percent_decode(encode_query_component(input)) == input);
  (void)percent_decode(input);

  auto url = Url::parse(base);
  if (!url) return 0;
  auto again = Url::parse(url->text());
  FUZZ_CHECK(again && again->text() == url->text());
  (void)url->port();
  (void)url->same_origin(*again);
  if (auto resolved = url->resolve(reference)) (void)resolved->text();
  return 0;
}
