// The --mcp bridge of the real executable against the running application in test mode: the
// official MCP client over a catalogue with tags, labels, a scope, an archive, hidden files and a
// disconnected source; and the bridge's own refusals on standard error.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "mcp/endpoint_file.h"
#include "persistence/settings.h"
#include "persistence/store.h"
#include "support/bridge_app.h"
#include "support/desktop_peers.h"
#include "support/large_catalogue.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kendrivel {
namespace {

using namespace std::chrono_literals;
using testing::BridgeApp;
using testing::ChildProcess;
using testing::TempDir;

// Makes a catalogue in a temporary home, starts the application on it and runs the same executable
// with --mcp as a separate child process. The two meet through the endpoint file in the data
// folder, which the application writes and removes and the bridge reads. So this folder, the
// environment of the bridge and that of the application have to agree. The first test uses the
// endpoint file the application wrote; the second writes its own, with one defect at a time, and
// compares exit code and standard error.
std::filesystem::path data_dir(const TempDir& home) { return home / "data" / "com.kendrivel"; }

// XDG_DATA_HOME gives the bridge the same place as data_dir; KENDRIVEL_DATA_DIR has no value, so
// that no other path stands in for it.
ChildProcess::Env bridge_env(const TempDir& home) {
  return {{"HOME", home.path().string()},
          {"XDG_DATA_HOME", (home / "data").string()},
          {"KENDRIVEL_DATA_DIR", std::nullopt}};
}

bool wait_for_file(const std::filesystem::path& file) {
  // 400 rounds of 50 ms give up after about 20 seconds. True means that the file exists, and says
  // nothing of its contents.
  for (int i = 0; i < 400; ++i) {
    if (std::filesystem::exists(file)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The catalogue as the application will open it; answers the ids the client checks.
Json make_catalogue(const TempDir& home, const std::filesystem::path& root) {
  std::filesystem::create_directories(data_dir(home));
  // The inserts below go into a database that did not exist before, so they rely on open having
  // made the tables and the default labels.
  auto db = persistence::Database::open(data_dir(home) / persistence::kDatabaseFileName);
  if (!db) throw std::runtime_error(db.error().message());
  const std::string r = root.string();
  // archive and member go into the statement as they are, so NULL works unquoted and a text has to
  // bring its own quotes, as 'inner.txt' does for file 14.
  auto file = [&](int64_t id, int64_t source, const std::string& name, int hidden,
                  const std::string& archive = "NULL", const std::string& member = "NULL") {
    // The last dot counts: .secret.txt has it at index 7, so the extension is txt and not
    // secret.txt.
    const auto dot = name.rfind('.');
    testing::exec_sql(*db, fmt::format(
        "INSERT INTO files (id, source_id, name, extension, path, size, modified_at, archive_id, "
        "archive_path, is_hidden, parent_path) VALUES ({}, {}, '{}', '{}', '{}/{}', {}, 100, {}, "
        "{}, {}, '{}')",
        id, source, name, name.substr(dot + 1), r, name, id * 10, archive, member, hidden, r));
  };
  const std::string synced =
      "CAST(strftime('%s', 'now') AS INTEGER), last_index_duration_ms = 3600000";
  testing::exec_sql(*db, fmt::format("INSERT INTO sources (id, type, name, path, created_at) VALUES "
                                     "(1, 'local', 'Docs', '{}', 0), (2, 'local', 'Gone', '{}/gone', 0)",
                                     r, r));
  testing::exec_sql(*db, "UPDATE sources SET last_synced_at = " + synced);
  testing::exec_sql(*db, "UPDATE sources SET sync_status = 'disconnected' WHERE id = 2");
  file(10, 1, "alpha.txt", 0);
  file(11, 1, "Beta.pdf", 0);
  file(12, 1, ".secret.txt", 1);
  file(13, 1, "a.zip", 0);
  file(14, 1, "inner.txt", 0, "13", "'inner.txt'");
  file(15, 1, "run.sh", 0);
  file(16, 2, "gone.txt", 0);
  testing::exec_sql(*db, "INSERT INTO tags (id, name, created_at) VALUES (7, 'work', 0), (8, 'unused', 0)");
  testing::exec_sql(*db, "INSERT INTO file_tags (file_id, tag_id, created_at) VALUES (10, 7, 0)");
  // The first label of the default set.
  testing::exec_sql(*db, "INSERT INTO file_color_labels (file_id, color_label_id, created_at) "
                         "VALUES (10, 1, 0)");
  testing::exec_sql(*db, "INSERT INTO scopes (id, name, filters, created_at, display_order) VALUES "
                         "(3, 'Texts', '{\"typeFilters\":[\"txt\"]}', 0, 0)");
  testing::write_file(root / "run.sh", "#!/bin/sh\necho hi\n");
  testing::write_file(root / "alpha.txt", "alpha\n");
  // The setting is stored before the application starts, which then brings the server up by
  // itself; without it the wait for the endpoint file would run out.
  if (!persistence::write_mcp_server_enabled(*db, true)) throw std::runtime_error("setting");
  return Json{{"version", KENDRIVEL_VERSION}, {"source", 1},  {"root", r},
              {"tag", 7},                     {"scope", 3},   {"archive", 13},
              {"hidden", 12},                 {"disconnected", 16}, {"script", 15},
              {"text", 10}};
}

TEST(McpBridge, TheSdkClientUsesEveryToolThroughTheBridge) {
  TempDir home;
  TempDir root;
  const Json fixture = make_catalogue(home, root.path());
  testing::RecordingHandler opener(home.path(), {"text/plain"});
  // The handler's folders, but the application's data stays where the catalogue was made.
  auto opener_env = opener.env();
  // Folders in XDG_DATA_DIRS are searched in order, so the handler's folder goes first. Its value
  // has to be read here, before the erase below drops the entry.
  opener_env["XDG_DATA_DIRS"] = *opener_env["XDG_DATA_HOME"] + ":" + *opener_env["XDG_DATA_DIRS"];
  opener_env.erase("XDG_DATA_HOME");
  BridgeApp app(KENDRIVEL_EXECUTABLE, home.path(), opener_env);
  ASSERT_TRUE(wait_for_file(data_dir(home) / mcp::kEndpointFileName)) << app.process().stderr_text();

  auto env = bridge_env(home);
  ChildProcess node({"node", std::string(KENDRIVEL_SOURCE_DIR) + "/tests/mcp/client/assistant.mjs",
                     KENDRIVEL_EXECUTABLE, fixture.dump()},
                    env);
  auto code = node.wait(120s);
  std::cout << node.stdout_text();
  EXPECT_EQ(code, 0) << node.stdout_text() << node.stderr_text();
  // open_file handed the text file, and only it, to the user's default application.
  EXPECT_EQ(opener.wait_for(1, 10s), std::vector<std::string>{(root.path() / "alpha.txt").string()});

  // Turning the server off removes the file; the bridge then says so.
  app.result_of("set_mcp_server_enabled", {{"value", false}});
  // Checked at once, with no polling: the file has to be gone by the time the command has
  // answered.
  EXPECT_FALSE(std::filesystem::exists(data_dir(home) / mcp::kEndpointFileName));
  ChildProcess bridge({KENDRIVEL_EXECUTABLE, "--mcp"}, bridge_env(home));
  EXPECT_EQ(bridge.wait(20s), 1);
  EXPECT_EQ(bridge.stderr_text(),
            "kendrivel --mcp: Kendrivel's MCP server is not running (no mcp-endpoint.json at " +
                (data_dir(home) / "mcp-endpoint.json").string() +
                "). Start Kendrivel and enable the MCP server in Settings, then try again.\n");
  EXPECT_EQ(app.stop(), 0);
}

TEST(McpBridge, RefusesStaleForeignAndWrongTokenFiles) {
  TempDir home;
  const auto folder = data_dir(home);
  std::filesystem::create_directories(folder);
  const auto file = folder / mcp::kEndpointFileName;
  auto run = [&] {
    ChildProcess bridge({KENDRIVEL_EXECUTABLE, "--mcp"}, bridge_env(home));
    auto code = bridge.wait(20s);
    return std::pair{code, bridge.stderr_text()};
  };
  // The chmod after the write sets the mode outright, whatever the umask or an earlier call left
  // on the same file.
  auto write = [&](uint32_t pid, uint16_t port, mode_t mode) {
    testing::write_file(file, mcp::endpoint_file_text({port, std::string(64, 'a'), pid, "x"}));
    ::chmod(file.c_str(), mode);
  };

  // Gives the number of a process that has ended: the child leaves by _exit, so it runs none of
  // the test program's exit handlers, and waitpid reaps it, since a zombie would still count as
  // existing.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  write(static_cast<uint32_t>(child), 1, 0600);
  EXPECT_EQ(run(), std::pair(std::optional<int>(1),
                             fmt::format("kendrivel --mcp: Kendrivel's MCP server is not running \u2014 "
                                         "mcp-endpoint.json is stale (it was written by process {}, "
                                         "which has exited). Start Kendrivel and enable the MCP "
                                         "server in Settings, then try again.\n",
                                         child)));

  // The test's own process is alive, so the file is not stale and the mode 0644 is what the bridge
  // objects to.
  write(mcp::current_process_id(), 1, 0644);
  auto [code, text] = run();
  EXPECT_EQ(code, 1);
  EXPECT_NE(text.find("readable or writable by other users"), std::string::npos) << text;

  // A live server with the wrong token closes the stream: the bridge ends quietly.
  TempDir app_home;
  BridgeApp app(KENDRIVEL_EXECUTABLE, app_home.path());
  app.result_of("set_mcp_server_enabled", {{"value", true}});
  const std::string real_text = testing::read_file(data_dir(app_home) / mcp::kEndpointFileName);
  auto info = mcp::parse_endpoint_info(real_text);
  ASSERT_TRUE(info);
  // The process and port are real, but the file goes into the bridge's own home with the made-up
  // token of 64 letters; the application runs in app_home and keeps its file there.
  write(info->pid, info->port, 0600);
  EXPECT_EQ(run(), std::pair(std::optional<int>(0), std::string()));
  EXPECT_EQ(app.stop(), 0);
}

}  // namespace
}  // namespace kendrivel
