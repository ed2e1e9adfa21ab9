// What interrupted transfers leave outside the sources, removed at start against a real WebDAV
// server (Apache mod_dav): the temporary upload names the catalogue recorded as pending, and the
// downloads of ended processes in the private temporary folder. Nothing else is touched.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "network/network_source.h"
#include "network/registry.h"
#include "persistence/pending_uploads.h"
#include "sources/interrupted_operations.h"
#include "support/catalogue.h"
#include "support/network_peers.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace kendrivel::sources {
namespace {

namespace fs = std::filesystem;
using persistence::PendingUpload;

// Points at the static in SetUpTestSuite, and is null until that has run.
testing::NetworkPeers* leftover_peers = nullptr;

// Each test gets its own catalogue, connectors, runtime folder and server folder, while the
// servers are shared by the suite. The constructor registers the connectors before any source is
// resolved through them.
class TransferLeftovers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static testing::NetworkPeers started({});
    leftover_peers = &started;
  }

  TransferLeftovers() {
    testing::register_network_connectors(registry, catalogue.db());
    // The test's own name serves as its folder on the shared server, so the tests do not meet each
    // other's files.
    const std::string root = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    source_id = leftover_peers->add_source(catalogue.db(), "apache", root, root);
    server_root = leftover_peers->apache.data() / root;
  }

  void put(const std::string& path, const std::string& content) {
    auto source = network::resolve_network_source(catalogue.db(), registry, source_id);
    // A failed assertion here leaves put() but not the calling test, which goes on without the
    // file.
    ASSERT_TRUE(source) << source.error().message();
    testing::put_remote_file(*source, path, content, scratch.path());
  }

  std::vector<PendingUpload> pending() const {
    auto read = persistence::read_pending_uploads(catalogue.db());
    // ASSERT_TRUE needs a function returning void, so a failed read is recorded with EXPECT_TRUE
    // and answered with an empty list.
    EXPECT_TRUE(read) << read.error().message();
    return read.value_or(std::vector<PendingUpload>{});
  }

  testing::TempDir runtime;
  // Declared after runtime, whose path it needs, and before the members below, so the variable is
  // already set while they are constructed.
  testing::ScopedEnv runtime_env{"XDG_RUNTIME_DIR", runtime.path().string()};
  testing::TempDir scratch;
  testing::TestCatalogue catalogue;
  network::ConnectorRegistry registry;
  int64_t source_id = 0;
  fs::path server_root;
};

TEST_F(TransferLeftovers, RecordedUploadsGoAndEverythingElseStays) {
  put("/report.pdf", "the whole report");
  put("/report.pdf.kendrivel-tmp", "half a rep");
  put("/docs/notes.txt.kendrivel-tmp", "half the no");
  // A temporary name that no upload of this catalogue recorded: another client's, kept.
  put("/other.txt.kendrivel-tmp", "someone else's");
  ASSERT_TRUE(
      persistence::record_pending_upload(catalogue.db(), source_id, "/report.pdf.kendrivel-tmp"));
  ASSERT_TRUE(persistence::record_pending_upload(catalogue.db(), source_id,
                                                 "/docs/notes.txt.kendrivel-tmp"));
  // A name already gone counts as removed.
  ASSERT_TRUE(
      persistence::record_pending_upload(catalogue.db(), source_id, "/gone.txt.kendrivel-tmp"));
  // A server that cannot be reached keeps its record for the next start.
  const int64_t down =
      leftover_peers->add_source(catalogue.db(), "apache", "down", "down",
                        fmt::format("http://127.0.0.1:{}/", testing::free_loopback_port()));
  ASSERT_TRUE(persistence::record_pending_upload(catalogue.db(), down, "/a.txt.kendrivel-tmp"));

  // Three count as removed: the two temporary files put above and the name already gone. The
  // unreachable source adds nothing.
  EXPECT_EQ(remove_transfer_leftovers(catalogue.db(), registry, pending()), 3u);

  EXPECT_EQ(testing::read_file(server_root / "report.pdf"), "the whole report");
  EXPECT_FALSE(fs::exists(server_root / "report.pdf.kendrivel-tmp"));
  EXPECT_FALSE(fs::exists(server_root / "docs" / "notes.txt.kendrivel-tmp"));
  EXPECT_TRUE(fs::is_directory(server_root / "docs"));
  EXPECT_EQ(testing::read_file(server_root / "other.txt.kendrivel-tmp"), "someone else's");
  // The records of the three removed names are gone as well, so reading the catalogue again gives
  // just the one for the unreachable source.
  EXPECT_EQ(pending(), (std::vector<PendingUpload>{{down, "/a.txt.kendrivel-tmp"}}));
}

TEST_F(TransferLeftovers, DownloadsOfEndedProcessesLeaveThePrivateTemporaryFolder) {
  // A child that exits at once gives the pid of an ended process. _exit skips the static
  // destructors, among them that of the shared servers, which exit would run in the child.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  // Until it is waited for, an ended child stays a zombie whose pid still exists.
  waitpid(child, &status, 0);
  const fs::path temp = runtime.path() / "com.kendrivel";
  fs::create_directories(temp);
  fs::permissions(temp, fs::perms::owner_all);
  // The pid in the name tells the two downloads apart: the ended child's goes, this process's
  // stays.
  const std::string partial = fmt::format("webdav-{}-4-video.mkv", child);
  const std::string current = fmt::format("webdav-{}-0-open.txt", getpid());
  testing::write_file(temp / partial, "half a vid");
  testing::write_file(temp / current, "a copy this process opened");
  testing::write_file(temp / "notes.txt", "not a download");

  // The result counts pending uploads, not downloads: with none passed it is 0 although a file is
  // removed.
  EXPECT_EQ(remove_transfer_leftovers(catalogue.db(), registry, {}), 0u);

  EXPECT_FALSE(fs::exists(temp / partial));
  EXPECT_TRUE(fs::exists(temp / current));
  EXPECT_TRUE(fs::exists(temp / "notes.txt"));
}

}  // namespace
}  // namespace kendrivel::sources
