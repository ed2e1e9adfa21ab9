// The search-text grammar (words, "phrases", AND, OR, NOT, parentheses) of a name search.
#include <string_view>

#include "persistence/search_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)kendrivel::persistence::parse_search_query(text);
  return 0;
}
