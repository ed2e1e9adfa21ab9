// What real assistants meet on a source of 10,000 files: the official MCP client and the MCP
// Inspector's CLI drive `kendrivel --mcp` against the running application, which indexed the
// folder into the catalogue and the content index. Results are counted with a real tokenizer;
// 1,000 text files share one word, one modification time and, ten by ten, one size.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "mcp/endpoint_file.h"
#include "persistence/settings.h"
#include "persistence/store.h"
#include "support/bridge_app.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kendrivel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BridgeApp;
using testing::ChildProcess;
using testing::TempDir;

constexpr int kDirs = 9;
constexpr int kPerDir = 1000;
constexpr int kFlat = 1000;
constexpr int kExtensions = 1500;
constexpr std::string_view kWord = "kestrelword";

void write(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// Nine folders of 1,000 empty files of 1,500 extensions, and "flat" with the 1,000 notes.
void make_tree(const fs::path& root) {
  const auto one_time = fs::file_time_type::clock::now() - 24h;
  for (int d = 0; d < kDirs; ++d) {
    const fs::path dir = root / fmt::format("dir_{}", d);
    fs::create_directories(dir);
    for (int i = 0; i < kPerDir; ++i) {
      const int n = d * kPerDir + i;
      const fs::path file = dir / fmt::format("record-{:05}-of-the-yearly-archive.x{}", n, n % kExtensions);
      write(file, "");
      fs::last_write_time(file, one_time);
    }
  }
  fs::create_directories(root / "flat");
  for (int i = 0; i < kFlat; ++i) {
    const fs::path file = root / "flat" / fmt::format("note-{:04}.txt", i);
    write(file, fmt::format("{} minutes of meeting\n{}\n", kWord, std::string(i / 10, 'm')));
    fs::last_write_time(file, one_time);
  }
}

bool wait_for_file(const fs::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!fs::exists(file)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

TEST(AssistantLimits, ResultsFitPagesAreExactAndRefusalsComeBackAtOnce) {
  TempDir home;
  TempDir folders;
  const fs::path root = fs::canonical(folders.path()) / "big";
  make_tree(root);
  // The default data folder, so that a client passing on only HOME (the Inspector's) finds the
  // endpoint file.
  const fs::path data_home = home / ".local" / "share";
  const fs::path data_dir = data_home / "com.kendrivel";
  fs::create_directories(data_dir);
  {
    auto db = persistence::Database::open(data_dir / persistence::kDatabaseFileName);
    ASSERT_TRUE(db) << db.error().message();
    ASSERT_TRUE(persistence::write_mcp_server_enabled(*db, true));
  }
  BridgeApp app(KENDRIVEL_EXECUTABLE, home.path(), {{"XDG_DATA_HOME", data_home.string()}});
  ASSERT_TRUE(wait_for_file(data_dir / mcp::kEndpointFileName)) << app.process().stderr_text();
  const Json added = app.result_of("add_local_source", {{"path", root.string()}});
  ASSERT_EQ(added["type"], "success") << added.dump();

  const Json fixture{{"source", added["source"]["id"]},
                     {"root", root.string()},
                     {"files", kDirs * kPerDir + kFlat},
                     {"flat", kFlat},
                     {"per_dir", kPerDir},
                     {"word", kWord},
                     {"word_in_names", "note"},
                     // No tags, the five labels every catalogue starts with, the extensions.
                     {"facets", 5 + kExtensions + 1}};
  ChildProcess assistant({"node",
                          std::string(KENDRIVEL_SOURCE_DIR) + "/tests/mcp/client/budget_assistant.mjs",
                          KENDRIVEL_EXECUTABLE, fixture.dump()},
                         {{"HOME", home.path().string()}, {"XDG_DATA_HOME", data_home.string()}});
  const auto code = assistant.wait(900s);
  std::cout << assistant.stdout_text();
  EXPECT_EQ(code, 0) << assistant.stdout_text() << assistant.stderr_text();
  EXPECT_EQ(app.stop(), 0);
}

}  // namespace
}  // namespace kendrivel
