// The one reader of outside JSON text: any text is read or refused with an error, and what it
// reads is written back as text that it reads again to the same value.
#include <string_view>

#include "check.h"
#include "util/json_text.h"
#include "util/json_write.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kendrivel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = parse_json_text(text, SyntaxErrorPlace::kTrailingLineColumn);
  auto value = parse_json(text);
  FUZZ_CHECK(document.has_value() == value.has_value());
  if (!value) return 0;
  (void)json_node_end(text, *document, document->value());
  auto again = parse_json(json_text(*value));
  FUZZ_CHECK(again && *again == *value);
  return 0;
}
