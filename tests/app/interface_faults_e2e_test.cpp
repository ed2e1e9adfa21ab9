// Faults found in use, each driven through the page in Debian's Chromium (playwright-core)
// against the real executable in test mode: transfers to the other pane, the selection across
// folders, colour labels and tags as they change, share, re-index, archives in the folder view,
// the list's layout in narrow windows, the shortcut editor, asset addresses and the delete
// confirmation's keys.
#include <gtest/gtest.h>

#include <fstream>

#include "support/bridge_app.h"
#include "support/page_script.h"
#include "support/temp_dir.h"

namespace kendrivel {
namespace {

using testing::BridgeApp;
using testing::TempDir;

// The desktop's default mail program, as GIO finds it: a private handler of "mailto:" that
// writes the address it is given to `record`.
void install_mail_handler(const std::filesystem::path& home, const std::filesystem::path& record) {
  const auto applications = home / "data" / "applications";
  std::filesystem::create_directories(applications);
  std::filesystem::create_directories(home / "config");
  std::ofstream(applications / "test-mail.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test Mail\n"
      << "Exec=sh -c 'printf %%s \"$1\" >>" << record.string() << "' _ %u\n"
      << "MimeType=x-scheme-handler/mailto;\n";
  std::ofstream(home / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/mailto=test-mail.desktop\n";
}

TEST(InterfaceFaultsInChromium, TransfersLabelsTagsShareArchivesLayoutAndKeys) {
  TempDir home;
  TempDir work;
  const auto record = work.path() / "mail.txt";
  install_mail_handler(home.path(), record);
  BridgeApp app(KENDRIVEL_EXECUTABLE, home.path(),
                {{"XDG_CONFIG_HOME", (home.path() / "config").string()}});
  testing::run_page_script("faults_page.mjs", app.origin(), app.token(),
                           {work.path().string(), record.string()});
  EXPECT_EQ(app.stop(), 0);
}

}  // namespace
}  // namespace kendrivel
