// Opening files with their default application and revealing them in the file manager, with
// the real GIO launcher finding a recording handler under private XDG folders, and a stand-in
// FileManager1 service on a private session bus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/file_manager.h"
#include "platform/opener.h"
#include "support/desktop_peers.h"
#include "support/temp_dir.h"

namespace kendrivel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FileManagerBus;
using testing::RecordingHandler;
using testing::write_file;

// Each test runs in a process of its own, so GIO first reads the environment set here.
class DesktopLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    // Paths are later compared as text, so links in the temporary folder's own path are resolved
    // first.
    dir = fs::canonical(home.path());
    handler.emplace(dir, std::vector<std::string>{"text/plain", "inode/directory"});
    // Has to precede the first GIO call, since GIO keeps the XDG folders it reads at first use.
    handler->export_env();
    // Spaces and a non-ASCII letter make the path sensitive to wrong quoting on a command line and
    // to wrong escaping in a file URI.
    item = dir / "Tax papers é 2024" / "a b é.txt";
    write_file(item, "some text\n");
  }

  testing::TempDir home;
  fs::path dir;
  std::optional<RecordingHandler> handler;
  fs::path item;
};

TEST_F(DesktopLaunch, AFileOpensWithTheHandlerOfItsTypeAndAnUnknownTypeIsRefused) {
  ASSERT_TRUE(open_path(item));
  // The launch does not wait for the program it starts, so the record is awaited, not read at
  // once.
  EXPECT_EQ(handler->wait_for(1, 10s), std::vector<std::string>{item.string()});

  // The length is given because the text starts with a zero byte, which would otherwise end it at
  // once: five raw bytes and the seven of " binary" make 12.
  write_file(dir / "blob.kdvq", std::string("\x00\x01\x02\xff\xfe binary", 12));
  auto refused = open_path(dir / "blob.kdvq");
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().message().empty());
  // Still the one entry from the first file: the refused open started nothing.
  EXPECT_EQ(handler->recorded().size(), 1u);
}

TEST_F(DesktopLaunch, ProgramsAndScriptsAreToldApartFromDocuments) {
  const struct {
    const char* name;
    const char* text;
    bool executable_bit;
    bool program;
  } cases[] = {
      {"notes.txt", "plain words\n", false, false},
      {"readme.md", "# Title\n", false, false},
      {"page.html", "<p>hi</p>\n", false, false},
      {"tool.py", "print(1)\n", false, true},
      {"run.sh", "echo hi\n", false, true},
      {"hashbang.txt", "#!/bin/sh\necho hi\n", false, true},
      {"marked.txt", "plain words\n", true, true},
      {"app.desktop", "[Desktop Entry]\n", false, true},
      {"lib.jar", "PK", false, true},
  };
  // Any one sign is enough: the type told by the name (tool.py), a first line with "#!" in a .txt
  // file (hashbang.txt), or the executable bit on plain words (marked.txt).
  for (const auto& c : cases) {
    const auto file = dir / c.name;
    write_file(file, c.text);
    if (c.executable_bit) fs::permissions(file, fs::perms::owner_exec, fs::perm_options::add);
    EXPECT_EQ(is_program_or_script(file), c.program) << c.name;
  }
}

TEST_F(DesktopLaunch, RevealHandsTheWholePathToTheFileManager) {
  FileManagerBus bus(dir / "shown.txt");
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  ASSERT_TRUE(show_in_file_manager(item));
  ASSERT_TRUE(show_in_file_manager(item.parent_path()));
  const auto shown = bus.shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_TRUE(shown[0].starts_with("file:///")) << shown[0];
  // The service receives escaped URIs, so each is decoded before it is compared with the plain
  // path.
  EXPECT_EQ(testing::path_of_file_uri(shown[0]), item.string());
  EXPECT_EQ(testing::path_of_file_uri(shown[1]), item.parent_path().string());
  // The file manager answered, so the fallback that opens a folder with its default application
  // must not have run.
  EXPECT_TRUE(handler->recorded().empty());
}

TEST_F(DesktopLaunch, WithoutAFileManagerTheHoldingFolderOpens) {
  FileManagerBus bus(dir / "shown.txt", /*with_name=*/false);
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  ASSERT_TRUE(show_in_file_manager(item));
  // The handler also registered for inode/directory in SetUp, so it receives the holding folder
  // and not the file itself.
  EXPECT_EQ(handler->wait_for(1, 10s), std::vector<std::string>{item.parent_path().string()});
  EXPECT_TRUE(bus.shown().empty());
}

}  // namespace
}  // namespace kendrivel::platform
