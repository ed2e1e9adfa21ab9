// The filter criteria of the interface and of MCP: read, written back and read again unchanged.
#include <string_view>

#include "check.h"
#include "models/filter_criteria.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kendrivel::models;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto criteria = FilterCriteria::from_json(text);
  if (!criteria) return 0;
  auto again = FilterCriteria::from_json(criteria->serialize());
  FUZZ_CHECK(again && *again == *criteria);
  return 0;
}
