/*
 * Checks that the bridge is selected only by an argument equal to "--mcp", at any tested position
 * after the program name, and not by another case, a single dash, a value or a trailing space.
 */
#include "runtime/process_entry.h"

#include <gtest/gtest.h>

#include <vector>

namespace kendrivel::runtime {
namespace {

bool selects_bridge(std::vector<const char*> argv) {
  // The vector has no closing null pointer, so the count must bound the reading.
  return has_mcp_switch(static_cast<int>(argv.size()), argv.data());
}

TEST(ProcessEntry, OnlyTheExactWholeArgumentSelectsTheBridge) {
  EXPECT_TRUE(selects_bridge({"kendrivel", "--mcp"}));
  EXPECT_TRUE(selects_bridge({"kendrivel", "--verbose", "x", "--mcp"}));
  EXPECT_FALSE(selects_bridge({"kendrivel"}));
  EXPECT_FALSE(selects_bridge({"kendrivel", "--MCP"}));
  EXPECT_FALSE(selects_bridge({"kendrivel", "-mcp"}));
  EXPECT_FALSE(selects_bridge({"kendrivel", "--mcp=1"}));
  EXPECT_FALSE(selects_bridge({"kendrivel", "--mcp "}));
}

}  // namespace
}  // namespace kendrivel::runtime
