// Running an outside program to its end: started from an argument vector (never through a shell),
// its output captured, bounded by a time limit and stoppable through a cancellation token.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/cancellation.h"
#include "util/result.h"

namespace kendrivel::platform {

struct ProcessOutput {
  int exit_code = 0;  // 128 + the signal number when a signal ended it
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::chrono::milliseconds timeout{60'000};  // 0: no limit
  CancellationToken cancel{};
  // Called about once a second while the program runs, for progress reports.
  std::function<void()> on_tick{};
};

// The program file of that name along PATH, as execvp would find it; a name with a "/" is taken
// as it is when it names an executable file.
std::optional<std::filesystem::path> find_program(std::string_view name);

// Runs argv[0] (looked up along PATH) with standard input empty and waits for it. Fails when it
// cannot be started, and when the time limit passes or the token is cancelled first: the program
// is then killed.
Result<ProcessOutput> run_process(const std::vector<std::string>& argv,
                                  const ProcessOptions& options = {});

}  // namespace kendrivel::platform
