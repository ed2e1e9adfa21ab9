// The endpoint file: its exact layout, what readers accept, its private writing, and a removal
// that never deletes the file of another live process.
#include "mcp/endpoint_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "support/temp_dir.h"

namespace kendrivel::mcp {
namespace {

using testing::read_file;
using testing::write_file;
using testing::TempDir;

// Returns only the nine permission bits. The 0777 mask drops the file type, so a regular file
// (0100600) gives 0600 and a folder (040700) gives 0700. If stat fails, the expectation is
// recorded and the zeroed struct gives 0.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 0777;
}

// The id of a process that has ended and been reaped.
uint32_t ended_pid() {
  // The child leaves through _exit, so it runs no exit handlers and flushes no output buffers
  // copied from the parent. The wait is needed too: until it is reaped, an ended child is a zombie
  // whose id still exists for a signal probe.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return static_cast<uint32_t>(child);
}

TEST(EndpointFile, IsWrittenInSixLinesPrivatelyAndReadBack) {
  TempDir dir;
  // Opened to everyone first, so the 0700 expected below has to come from the write and not from
  // how the temporary folder was made.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const auto file = endpoint_file_path(dir.path());
  const std::string token = new_endpoint_token();
  ASSERT_TRUE(write_endpoint_file(file, {4242, token, 77, "1.8.2"}));
  // Compared byte for byte: two-space indent, this order of keys, and no newline after the closing
  // brace.
  EXPECT_EQ(read_file(file), "{\n  \"port\": 4242,\n  \"token\": \"" + token +
                                 "\",\n  \"pid\": 77,\n  \"version\": \"1.8.2\"\n}");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(dir.path()), 0700u);
  // Exactly one entry: nothing but the endpoint file may stay behind in the folder after a write.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  auto info = parse_endpoint_info(read_file(file));
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->port, 4242);
  EXPECT_EQ(info->token, token);
  EXPECT_EQ(info->pid, 77u);

  // A missing folder, and its missing parents, are made; the file's own folder is private.
  const auto nested = dir / "absent" / "com.kendrivel";
  ASSERT_TRUE(write_endpoint_file(nested / "mcp-endpoint.json", {1, token, 1, "v"}));
  EXPECT_EQ(mode_of(nested), 0700u);
  EXPECT_EQ(mode_of(nested / "mcp-endpoint.json"), 0600u);

  // A file where the folder should be is the write error.
  write_file(dir / "plain", "x");
  auto blocked = write_endpoint_file(dir / "plain" / "mcp-endpoint.json", {1, token, 1, "v"});
  ASSERT_FALSE(blocked);
  // The message names the parent path that is not a folder, not the endpoint file below it.
  EXPECT_EQ(blocked.error().message(), "Failed to write MCP endpoint file: " +
                                          (dir / "plain").string() +
                                          " is not a folder of the current user");
}

TEST(EndpointFile, TokensAreFreshLowerCaseHex) {
  const std::string first = new_endpoint_token();
  // 64 hex digits stand for 32 bytes.
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, new_endpoint_token());
}

TEST(EndpointFile, ReadersTakeAnyOrderAndRefuseMalformedFiles) {
  // The order differs from the written one, "extra" is unknown, and 65535 is the largest port;
  // 65536 in the list below is the first one too large.
  auto good = parse_endpoint_info(
      R"( {"version":"x","extra":[1],"pid":5,"token":"t","port":65535} )");
  ASSERT_TRUE(good) << good.error().message();
  EXPECT_EQ(good->port, 65535);
  // A repeated key is refused as well, instead of one of its two values winning.
  for (const char* bad : {
           "",
           "[]",
           R"({"port":1,"token":"t","pid":5})",
           R"({"port":65536,"token":"t","pid":5,"version":"v"})",
           R"({"port":-1,"token":"t","pid":5,"version":"v"})",
           R"({"port":"1","token":"t","pid":5,"version":"v"})",
           R"({"port":1,"token":7,"pid":5,"version":"v"})",
           R"({"port":1,"port":2,"token":"t","pid":5,"version":"v"})",
       }) {
    EXPECT_FALSE(parse_endpoint_info(bad)) << bad;
  }
}

TEST(EndpointFile, RemovalKeepsOnlyTheFileOfAnotherLiveProcess) {
  TempDir dir;
  const auto file = endpoint_file_path(dir.path());
  // Writes the text directly, bypassing write_endpoint_file, so that the file can carry any
  // process id.
  auto write_pid = [&](uint32_t pid) {
    testing::write_file(file, endpoint_file_text({1, "t", pid, "v"}));
  };
  write_pid(static_cast<uint32_t>(::getppid()));  // alive, not us
  remove_endpoint_file(file);
  EXPECT_TRUE(std::filesystem::exists(file));

  write_pid(current_process_id());
  remove_endpoint_file(file);
  EXPECT_FALSE(std::filesystem::exists(file));

  write_pid(ended_pid());
  remove_endpoint_file(file);
  EXPECT_FALSE(std::filesystem::exists(file));

  // None of these texts yields an owner (the last lacks only its pid), so no live process can
  // claim the file and it is removed.
  for (const char* text : {"", "not json", R"({"port":1,"token":"t","version":"v"})"}) {
    testing::write_file(file, text);
    remove_endpoint_file(file);
    EXPECT_FALSE(std::filesystem::exists(file)) << text;
  }
  remove_endpoint_file(file);  // already gone: no failure
}

TEST(EndpointFile, LivenessOfProcesses) {
  EXPECT_TRUE(is_process_alive(current_process_id()));
  EXPECT_FALSE(is_process_alive(ended_pid()));
  // Zero names no single process: to kill() it means the caller's own process group, so a bare
  // probe with it would succeed.
  EXPECT_FALSE(is_process_alive(0));
}

}  // namespace
}  // namespace kendrivel::mcp
