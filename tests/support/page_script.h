// Test helper: a browser page script of ui/tests run with node against an end-to-end bridge.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "support/process.h"

namespace kendrivel::testing {

// Runs ui/tests/<script> with the bridge's origin and token, then `arguments`. The script's
// "ok"/"not ok" lines and its summary go to the test's output; a failed check, the script
// breaking off or running out of time fails the current test. Answers whether the script passed.
inline bool run_page_script(const std::string& script, const std::string& origin,
                            const std::string& token,
                            const std::vector<std::string>& arguments = {},
                            std::chrono::seconds timeout = std::chrono::seconds(300)) {
  std::vector<std::string> command{
      "node", fmt::format("{}/ui/tests/{}", KENDRIVEL_SOURCE_DIR, script), origin, token};
  command.insert(command.end(), arguments.begin(), arguments.end());
  ChildProcess node(std::move(command));
  auto code = node.wait(timeout);
  std::cout << node.stdout_text();
  EXPECT_EQ(code, 0) << script << " (see its output above): " << node.stderr_text();
  return code == 0;
}

}  // namespace kendrivel::testing
