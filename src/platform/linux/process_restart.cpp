/*
 * Replaces the running process with a given executable while keeping the command-line arguments it
 * was started with.
 */
#include "platform/process_restart.h"

#include <linux/close_range.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/system_error.h"

namespace kendrivel::platform {

Result<std::filesystem::path> running_executable() {
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    return fail(ErrorCode::kInternal, "Failed to find the executable: {}", error.message());
  return executable;
}

Status replace_process(const std::filesystem::path& executable) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string cmdline(std::istreambuf_iterator<char>(in), {});
  std::vector<std::string> arguments;
  // Each argument ends in a NUL byte, and empty ones are kept: "a\0-b\0" has 5 bytes and gives "a"
  // (end 1) and "-b" (end 4), then start is 5 and the loop stops.
  for (size_t start = 0; start < cmdline.size();) {
    size_t end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    arguments.push_back(cmdline.substr(start, end - start));
    start = end + 1;
  }
  // An unreadable or empty command line still needs a slot for argv[0].
  if (arguments.empty()) arguments.emplace_back();
  arguments[0] = executable.string();
  std::vector<char*> argv;
  // These pointers borrow from `arguments`, which must not change before execv.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // Nothing of this process's (listening sockets, pipes) passes to the new one, which opens its
  // own; standard input and output stay.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execv(executable.c_str(), argv.data());
  // Reached only when execv failed, since success doesn't return.
  return std::unexpected(last_system_error().context("cannot start " + executable.string()));
}

}  // namespace kendrivel::platform
