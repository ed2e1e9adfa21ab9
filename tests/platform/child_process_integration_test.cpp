/*
 * Runs a shell through run_process that looks in its own /proc/self/fd for a descriptor the test
 * holds open as inheritable, and checks its answer, its error text and its exit code.
 */
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/child_process.h"

namespace kendrivel::platform {
namespace {

// A descriptor opened without close-on-exec, as the network libraries open their sockets.
class InheritableDescriptor {
 public:
  InheritableDescriptor() : fd_(::open("/dev/null", O_RDONLY)) {}
  ~InheritableDescriptor() { ::close(fd_); }
  int get() const { return fd_; }

 private:
  int fd_;
};

TEST(RunProcess, TheProgramGetsItsOutputButNoOtherDescriptorOfOurs) {
  InheritableDescriptor descriptor;
  // Numbers 0 to 2 are the standard streams, which the program does have, so one of those would
  // wrongly read as inherited.
  ASSERT_GT(descriptor.get(), STDERR_FILENO);
  const std::string script = fmt::format(
      "if [ -e /proc/self/fd/{} ]; then echo inherited; else echo closed; fi; echo warning >&2",
      descriptor.get());
  auto output = run_process({"sh", "-c", script});
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_EQ(output->exit_code, 0);
  EXPECT_EQ(output->out, "closed\n");
  EXPECT_EQ(output->err, "warning\n");
}

}  // namespace
}  // namespace kendrivel::platform
