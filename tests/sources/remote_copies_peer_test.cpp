// Files of network sources made local against real servers (Apache mod_dav for WebDAV, s3rver
// behind its signature-checking proxy for S3): opened, shared and previewed from downloads into
// the private temporary folder, archives on them browsed and extracted, and the MCP open tool.
// Every failure must leave the temporary folder as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>

#include <fmt/format.h>

#include "mcp/tools.h"
#include "network/network_source.h"
#include "network/registry.h"
#include "preview/cloud_preview.h"
#include "sources/archive_browsing.h"
#include "sources/local_copies.h"
#include "support/archive_fixtures.h"
#include "support/catalogue.h"
#include "support/desktop_peers.h"
#include "support/network_peers.h"
#include "support/ports.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kendrivel::sources {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using O = LocalFileOutcome;
using testing::read_file;
using testing::run_in;
using testing::write_file;

// Started once: the Secret Service client keeps its bus connection, and GIO reads the default
// applications once.
struct Peers {
  testing::TempDir home;
  testing::RecordingHandler opener{home.path(), {"text/plain", "inode/directory"}};
  testing::NetworkPeers network{{.s3 = true}};
  Peers() { opener.export_env(); }
};
Peers* peers = nullptr;

// Every file below a folder, as paths relative to it.
std::set<std::string> files_under(const fs::path& folder) {
  std::set<std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_directory()) files.insert(fs::relative(it->path(), folder).string());
  }
  return files;
}

class RemoteCopies : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() {
    static Peers started;
    peers = &started;
  }

  RemoteCopies() {
    testing::register_network_connectors(registry, catalogue.db());
    source_id = add_source();
  }

  std::string test_root() const {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) c = c == '/' ? '_' : c;
    return name;
  }

  // A source rooted in a folder (or prefix) of this test's own, on the test's server or on
  // another `address`.
  int64_t add_source(std::optional<std::string> address = std::nullopt) {
    return peers->network.add_source(catalogue.db(), GetParam(), test_root(), test_root(),
                                     std::move(address));
  }

  // Writes a file on the server and catalogues it as a listing would (remote id = path).
  int64_t put(const std::string& path, const std::string& content) {
    auto source = network::resolve_network_source(catalogue.db(), registry, source_id);
    EXPECT_TRUE(source) << source.error().message();
    if (source) testing::put_remote_file(*source, path, content, scratch.path());
    const int64_t id = catalogue.add_file(source_id, path, std::nullopt, path);
    // As a sync would list it: a copy is checked against the catalogued size.
    catalogue.exec("UPDATE files SET size = ?1 WHERE id = ?2", static_cast<int64_t>(content.size()),
                   id);
    return id;
  }

  // A zip of readme.txt and docs/notes.txt, uploaded and catalogued.
  int64_t put_archive(const std::string& path) {
    write_file(scratch.path() / "zip" / "readme.txt", "read me");
    write_file(scratch.path() / "zip" / "docs" / "notes.txt", "notes");
    run_in(scratch.path() / "zip", "zip -qr ../pack.zip readme.txt docs");
    return put(path, read_file(scratch.path() / "pack.zip"));
  }

  // Opens the file of `source` (this test's own source unless named).
  std::string prepare(const std::string& remote_path, std::optional<int64_t> source = {}) {
    auto outcome = prepare_local_file(catalogue.db(), registry,
                                      {remote_path, {}, {}, remote_path, source.value_or(source_id)});
    if (!outcome) return "failure: " + outcome.error().message();
    if (const auto* ready = std::get_if<O::Ready>(&outcome->value)) return ready->path;
    if (const auto* failed = std::get_if<O::DownloadFailed>(&outcome->value)) {
      return "download failed: " + failed->message;
    }
    return "unexpected outcome";
  }

  fs::path temp() const { return runtime.path() / "com.kendrivel"; }

  testing::TempDir runtime;
  testing::ScopedEnv runtime_env{"XDG_RUNTIME_DIR", runtime.path().string()};
  testing::TempDir cache;
  testing::ScopedEnv cache_env{"XDG_CACHE_HOME", cache.path().string()};
  testing::TempDir scratch;
  testing::TestCatalogue catalogue;
  network::ConnectorRegistry registry;
  RecordingEventSink events;
  int64_t source_id = 0;
};

TEST_P(RemoteCopies, EachOpeningDownloadsAPrivateCopyOfItsOwn) {
  put("/docs/report.txt", "quarterly");
  const fs::path first = prepare("/docs/report.txt");
  const fs::path second = prepare("/docs/report.txt");
  EXPECT_EQ(first.parent_path(), temp());
  EXPECT_NE(first, second);
  EXPECT_TRUE(first.filename().string().ends_with("report.txt")) << first;
  EXPECT_EQ(read_file(first), "quarterly");
  EXPECT_EQ(read_file(second), "quarterly");
  struct stat metadata {};
  ASSERT_EQ(::stat(temp().c_str(), &metadata), 0);
  EXPECT_EQ(metadata.st_mode & 0777, 0700u);
}

TEST_P(RemoteCopies, AMissingFileOrAServerDownIsADownloadFailureThatLeavesNothing) {
  put("/here.txt", "x");
  catalogue.add_file(source_id, "/gone.txt", std::nullopt, "/gone.txt");
  const std::string missing = prepare("/gone.txt");
  EXPECT_TRUE(missing.starts_with("download failed: ")) << missing;
  EXPECT_NE(missing.find("ot found"), std::string::npos) << missing;

  const int64_t down =
      add_source(fmt::format("http://127.0.0.1:{}/", testing::free_loopback_port()));
  catalogue.add_file(down, "/offline.txt", std::nullopt, "/offline.txt");
  const std::string offline = prepare("/offline.txt", down);
  EXPECT_TRUE(offline.starts_with("download failed: ")) << offline;
  EXPECT_EQ(files_under(temp()), std::set<std::string>{}) << "a failed download left a file";
}

// A network file's remote id is its path, so two sources that hold the same path share it: each
// opening gives the bytes of the source it was asked of, and a source that does not hold the file
// gives none.
TEST_P(RemoteCopies, TwoSourcesHoldingOnePathEachOpenTheirOwnFile) {
  const int64_t first = source_id;
  put("/shared/same.txt", "the first source's bytes");
  const std::string second_root = test_root() + "-second";
  source_id = peers->network.add_source(catalogue.db(), GetParam(), second_root, second_root);
  const int64_t second = source_id;
  put("/shared/same.txt", "the second source's bytes");

  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(read_file(prepare("/shared/same.txt", second)), "the second source's bytes");
    EXPECT_EQ(read_file(prepare("/shared/same.txt", first)), "the first source's bytes");
  }
  catalogue.add_file(second, "/only-second.txt", std::nullopt, "/only-second.txt");
  EXPECT_EQ(prepare("/only-second.txt", first), "download failed: Remote file source not found");
  auto unnamed = prepare_local_file(catalogue.db(), registry,
                                    {"/shared/same.txt", {}, {}, "/shared/same.txt", {}});
  ASSERT_TRUE(unnamed);
  const auto* failed = std::get_if<O::DownloadFailed>(&unnamed->value);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->message, "Remote file source not found");
}

TEST_P(RemoteCopies, ArchivesAreBrowsedAndExtractedFromTheirOwnSource) {
  // Another source, catalogued first with a file at the same path, is not the one downloaded.
  const int64_t other =
      add_source(fmt::format("http://127.0.0.1:{}/", testing::free_loopback_port()));
  catalogue.add_file(other, "/backup/pack.zip", std::nullopt, "/backup/pack.zip");
  const int64_t archive = put_archive("/backup/pack.zip");

  auto members = get_archive_contents(catalogue.db(), registry, events, archive);
  ASSERT_TRUE(members) << members.error().message();
  std::set<std::string> paths;
  for (const auto& member : *members) paths.insert(member.archive_path.value_or("?"));
  EXPECT_EQ(paths, (std::set<std::string>{"docs/notes.txt", "readme.txt"}));

  const size_t launches = peers->opener.recorded().size();
  auto extracted = extract_archive(catalogue.db(), registry, events, archive);
  ASSERT_TRUE(extracted) << extracted.error().message();
  const Json reply = Json(*extracted);
  ASSERT_EQ(reply["type"], "Success") << reply.dump();
  EXPECT_EQ(reply["files_extracted"], 2);
  const fs::path destination = reply["destination_path"].get<std::string>();
  EXPECT_EQ(destination.filename(), "pack");
  EXPECT_EQ(destination.parent_path().parent_path(), temp() / "kendrivel-extracted");
  EXPECT_EQ(read_file(destination / "docs" / "notes.txt"), "notes");
  // The folder is opened for the user; the downloaded copies are gone.
  EXPECT_EQ(peers->opener.wait_for(launches + 1, 10s).back(), destination.string());
  EXPECT_EQ(files_under(temp()),
            (std::set<std::string>{fs::relative(destination / "docs" / "notes.txt", temp()),
                                   fs::relative(destination / "readme.txt", temp())}));
}

// A member is named after the archive's own row, and opening it downloads the archive from its
// source for the one member, leaving only the member's copy.
TEST_P(RemoteCopies, AMemberOfARemoteArchiveOpensWithTheArchivesBytes) {
  const int64_t archive = put_archive("/backup/pack.zip");
  auto members = get_archive_contents(catalogue.db(), registry, events, archive);
  ASSERT_TRUE(members) << members.error().message();
  const auto notes = std::find_if(members->begin(), members->end(), [](const auto& member) {
    return member.archive_path == "docs/notes.txt";
  });
  ASSERT_NE(notes, members->end());
  EXPECT_EQ(notes->path, "/backup/pack.zip:docs/notes.txt");
  // Members an earlier version named after the copy it read them from are named again.
  catalogue.exec(
      "UPDATE files SET path = '/run/copy-of-pack.zip:' || archive_path WHERE archive_id = ?1",
      archive);
  auto again = get_archive_contents(catalogue.db(), registry, events, archive);
  ASSERT_TRUE(again) << again.error().message();
  std::set<std::string> paths;
  for (const auto& member : *again) paths.insert(member.path);
  EXPECT_EQ(paths, (std::set<std::string>{"/backup/pack.zip:docs/notes.txt",
                                          "/backup/pack.zip:readme.txt"}));

  auto outcome = prepare_local_file(catalogue.db(), registry,
                                    {notes->path, archive, "docs/notes.txt", {}, source_id});
  ASSERT_TRUE(outcome) << outcome.error().message();
  const auto* ready = std::get_if<O::Ready>(&outcome->value);
  ASSERT_NE(ready, nullptr) << "not ready: outcome " << outcome->value.index();
  EXPECT_EQ(read_file(ready->path), "notes");
  EXPECT_EQ(files_under(temp()), std::set<std::string>{fs::relative(ready->path, temp())});

  // The archive gone from the server is a download that failed, not an archive missing on disk.
  auto source = network::resolve_network_source(catalogue.db(), registry, source_id);
  ASSERT_TRUE(source->connector->remove(source->settings, "/backup/pack.zip"));
  auto gone = prepare_local_file(catalogue.db(), registry,
                                 {notes->path, archive, "docs/notes.txt", {}, source_id});
  ASSERT_TRUE(gone) << gone.error().message();
  EXPECT_NE(std::get_if<O::DownloadFailed>(&gone->value), nullptr);
}

TEST_P(RemoteCopies, ArchivesThatCannotBeReadLeaveNothingBehind) {
  const int64_t broken = put("/broken.zip", "not a zip at all");
  const int64_t gone = catalogue.add_file(source_id, "/gone.zip", std::nullopt, "/gone.zip");

  const Json failed = Json(*extract_archive(catalogue.db(), registry, events, broken));
  EXPECT_EQ(failed["type"], "ExtractionFailed") << failed.dump();
  auto listed = get_archive_contents(catalogue.db(), registry, events, gone);
  ASSERT_FALSE(listed);
  auto extracted = extract_archive(catalogue.db(), registry, events, gone);
  ASSERT_FALSE(extracted);
  EXPECT_EQ(extracted.error().message(), listed.error().message());
  EXPECT_EQ(files_under(temp()), std::set<std::string>{});
  EXPECT_FALSE(fs::exists(temp() / "kendrivel-extracted") &&
               !fs::is_empty(temp() / "kendrivel-extracted"));
}

TEST_P(RemoteCopies, APreviewCopyIsDownloadedOnceAndTheDownloadRemoved) {
  put("/notes/plan.md", "# plan");
  auto copy = preview::download_cloud_file_for_preview(catalogue.db(), registry, source_id,
                                                       "/notes/plan.md", "plan.md");
  ASSERT_TRUE(copy) << copy.error().message();
  EXPECT_TRUE(copy->ends_with(".md")) << *copy;
  EXPECT_EQ(read_file(*copy), "# plan");
  // The copy waits in the private temporary folder, which the window serves; the download is gone.
  EXPECT_EQ(fs::path(*copy).parent_path(), temp() / "previews");
  EXPECT_EQ(files_under(temp()),
            std::set<std::string>{"previews/" + fs::path(*copy).filename().string()});
  // The second request answers from the copy, without the server.
  auto source = network::resolve_network_source(catalogue.db(), registry, source_id);
  ASSERT_TRUE(source->connector->remove(source->settings, "/notes/plan.md"));
  auto again = preview::download_cloud_file_for_preview(catalogue.db(), registry, source_id,
                                                        "/notes/plan.md", "plan.md");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, *copy);

  // Changed on the server and synchronised since: the catalogue's new size and time name a copy
  // of the new content.
  testing::put_remote_file(*source, "/notes/plan.md", "# plan, second draft", scratch.path());
  catalogue.exec("UPDATE files SET size = 20, modified_at = 1700000000 WHERE remote_id = ?1",
                 "/notes/plan.md");
  auto changed = preview::download_cloud_file_for_preview(catalogue.db(), registry, source_id,
                                                          "/notes/plan.md", "plan.md");
  ASSERT_TRUE(changed) << changed.error().message();
  EXPECT_NE(*changed, *copy);
  EXPECT_EQ(read_file(*changed), "# plan, second draft");
  ASSERT_TRUE(fs::remove(*changed));

  auto missing = preview::download_cloud_file_for_preview(catalogue.db(), registry, source_id,
                                                          "/notes/none.md", "none.md");
  ASSERT_FALSE(missing);
  EXPECT_EQ(files_under(temp()),
            std::set<std::string>{"previews/" + fs::path(*copy).filename().string()});
}

TEST_P(RemoteCopies, TheMcpOpenToolOpensADownloadedCopy) {
  const int64_t file = put("/letters/hello.txt", "hello");
  const mcp::ConnectionContext context{catalogue.db(), {}, registry, "test"};
  const size_t before = peers->opener.recorded().size();
  auto opened = mcp::open_file_tool(context, {static_cast<uint64_t>(file)});
  ASSERT_TRUE(opened);
  ASSERT_FALSE(opened->is_error) << opened->text;
  EXPECT_EQ(Json::parse(opened->text), (Json{{"opened", true}, {"path", "/letters/hello.txt"}}));
  const fs::path launched = peers->opener.wait_for(before + 1, 10s).back();
  EXPECT_EQ(launched.parent_path(), temp());
  EXPECT_EQ(read_file(launched), "hello");

  const int64_t gone = catalogue.add_file(source_id, "/gone.txt", std::nullopt, "/gone.txt");
  auto refused = mcp::open_file_tool(context, {static_cast<uint64_t>(gone)});
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->is_error);
}

INSTANTIATE_TEST_SUITE_P(Servers, RemoteCopies, ::testing::Values("apache", "s3"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace kendrivel::sources
