/*
 * Checks which conflicts plan_operation reports for batches bound for a local, network or cloud
 * folder, and how a network folder and a name are joined. The local cases use real files in a
 * temporary directory and pass a null remote. The network and cloud cases pass a FakeRemote, whose
 * two maps decide what each probe answers and whose counters record how many probes overlapped. A
 * test fills the maps and sets the expected number of probes before it plans, because probes read
 * them without a lock.
 */
#include "operations/plan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "support/capability.h"
#include "support/temp_dir.h"
#include "support/vfat_volume.h"

namespace kendrivel::operations {
namespace {

namespace fs = std::filesystem;
using models::ConflictResolution;
using models::Destination;
using persistence::FileRecord;
using testing::TempDir;
using testing::write_file;

// The default size and time stand for what the catalogue recorded and need not match the file on
// disk.
FileRecord local_file(const fs::path& path, uint64_t size = 10, int64_t modified = 100) {
  return FileRecord{1, 1, path.string(), path.filename().string(), {}, {}, size, modified};
}

FileRecord remote_file(const std::string& path, const std::string& name) {
  return FileRecord{1, 1, path, name, {}, path, 3, 30};
}

Destination local(const fs::path& folder) { return {Destination::Local{folder.string()}}; }

std::vector<std::string> destinations_of(const std::vector<models::FileConflict>& conflicts) {
  std::vector<std::string> paths;
  for (const auto& conflict : conflicts) paths.push_back(conflict.destination_path);
  return paths;
}

// A network source and cloud folders held in memory; optionally blocks each probe until
// `kMaxProbesInFlight` are under way together (or every probe has started).
class FakeRemote final : public RemoteFiles, public NetworkSource {
 public:
  std::map<std::string, RemoteEntry> entries;  // by path, or "folder/name" for the cloud
  std::map<std::string, std::string> failures;
  // Left at 0, no probe ever waits. Set above the number that really start, the last ones sit out
  // the full timeout.
  size_t expected_probes = 0;

  Result<std::optional<RemoteEntry>> stat(const std::string& path) const override {
    return look_up(path);
  }
  // Every source id resolves to this same object. The deleter does nothing because the test owns
  // the fake, which must outlive the pointer.
  Result<std::shared_ptr<const NetworkSource>> resolve_network_source(uint64_t) const override {
    return std::shared_ptr<const NetworkSource>(this, [](const NetworkSource*) {});
  }
  Result<std::optional<RemoteEntry>> probe_cloud_item(const std::string&,
                                                      const std::string& folder_ref,
                                                      const std::string& name,
                                                      models::CloudProvider) const override {
    // The key is built from the folder's reference, not from its display path.
    return look_up(folder_ref + "/" + name);
  }

  // Reads without the lock, so call it once planning has returned.
  size_t most_in_flight() const { return most_; }

 private:
  // A listed failure wins over an entry, and a key in neither map is a successful answer that
  // nothing is there.
  Result<std::optional<RemoteEntry>> look_up(const std::string& key) const {
    {
      std::unique_lock lock(mutex_);
      ++started_;
      most_ = std::max(most_, ++in_flight_);
      changed_.notify_all();
      // Waiting releases the mutex so that further probes can enter. With a limit of 8 and 21
      // probes, the eighth finds the count at 8 and passes, leaving 7, so the others wait for
      // another arrival; the 21st start releases all that remain. The timeout turns too little
      // overlap into a failed count instead of a hang.
      changed_.wait_for(lock, std::chrono::seconds(20), [&] {
        return in_flight_ >= kMaxProbesInFlight || started_ >= expected_probes;
      });
      --in_flight_;
    }
    if (auto failure = failures.find(key); failure != failures.end()) return fail(failure->second);
    auto entry = entries.find(key);
    if (entry == entries.end()) return std::optional<RemoteEntry>();
    return std::optional<RemoteEntry>(entry->second);
  }

  mutable std::mutex mutex_;  // guards the counters
  mutable std::condition_variable changed_;
  mutable size_t in_flight_ = 0;
  // Only grows, so it carries over from one plan to the next on the same fake.
  mutable size_t started_ = 0;
  mutable size_t most_ = 0;
};

TEST(PlanOperation, TwoFilesOfOneBatchClashOnTheSameName) {
  TempDir dir;
  write_file(dir / "a/report.pdf", "aaaa");
  write_file(dir / "b/report.pdf", "bb");
  fs::create_directory(dir / "dst");
  const std::vector<FileRecord> files{local_file(dir / "a/report.pdf", 4, 111),
                                      local_file(dir / "b/report.pdf", 2, 222)};

  auto conflicts = plan_operation(nullptr, files, local(dir / "dst"), {});
  ASSERT_EQ(conflicts.size(), 1u);
  EXPECT_EQ(conflicts[0].source_path, (dir / "b/report.pdf").string());
  EXPECT_EQ(conflicts[0].destination_path, (dir / "dst/report.pdf").string());
  // Nothing is on disk at the destination yet: 4 and 111 are the first file's own values, as it
  // would have landed there by then.
  EXPECT_EQ(conflicts[0].destination_size, 4u);
  EXPECT_EQ(conflicts[0].destination_modified, 111);
  EXPECT_EQ(conflicts[0].source_size, 2u);
  EXPECT_TRUE(conflicts[0].can_replace);

  // Keep-both for the first leaves the existing entry in place for the second to meet.
  write_file(dir / "dst/report.pdf", "existing!");
  auto answered = plan_operation(nullptr, files, local(dir / "dst"),
                                 {{files[0].path, ConflictResolution::kKeepBoth}});
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0].source_path, files[1].path);
  // 9 is the length of "existing!"; a 4 would mean that the first file had been planned onto the
  // plain name.
  EXPECT_EQ(answered[0].destination_size, 9u);

  // A conflict that already has an answer is not reported again.
  EXPECT_TRUE(plan_operation(nullptr, files, local(dir / "dst"),
                             {{files[0].path, ConflictResolution::kReplace},
                              {files[1].path, ConflictResolution::kSkip}})
                  .empty());
}

TEST(PlanOperation, AFileMovedOntoItselfCannotReplace) {
  TempDir dir;
  write_file(dir / "here/x.txt", "x");
  auto conflicts =
      plan_operation(nullptr, {local_file(dir / "here/x.txt")}, local(dir / "here"), {});
  ASSERT_EQ(conflicts.size(), 1u);
  // The landing path is the source itself, so replacing would overwrite the file with itself.
  EXPECT_FALSE(conflicts[0].can_replace);
  EXPECT_EQ(conflicts[0].source_size, 1u);  // from the disk, not the catalogue's 10
}

TEST(PlanOperation, NamesDifferingInCaseClashOnlyWhereTheVolumeIgnoresCase) {
  TempDir dir;
  testing::VfatVolume volume(dir.path());
  REQUIRE_CAPABILITY(volume.mounted()) << "no FAT volume here";
  fs::create_directory(volume.root() / "Docs");
  // A name without letters reads the same in either case. No clash is expected in this folder,
  // although it is on the same volume as Docs.
  fs::create_directory(volume.root() / "2024");
  write_file(dir / "a/Report.pdf", "");
  write_file(dir / "b/report.pdf", "");
  const std::vector<FileRecord> files{local_file(dir / "a/Report.pdf"),
                                      local_file(dir / "b/report.pdf")};
  EXPECT_TRUE(probe_case_folded_name(volume.root() / "Docs"));
  EXPECT_FALSE(probe_case_folded_name(dir / "a"));

  // Only the second file is reported, under its own spelling.
  EXPECT_EQ(destinations_of(plan_operation(nullptr, files, local(volume.root() / "Docs"), {})),
            std::vector<std::string>{(volume.root() / "Docs/report.pdf").string()});
  EXPECT_TRUE(plan_operation(nullptr, files, local(volume.root() / "2024"), {}).empty());
  fs::create_directory(dir / "Mixed");
  EXPECT_TRUE(plan_operation(nullptr, files, local(dir / "Mixed"), {}).empty());
}

TEST(PlanOperation, NetworkProbesSkipFailuresAndFoldersAndRunAtMostEightAtOnce) {
  FakeRemote remote;
  std::vector<FileRecord> files;
  for (int i = 0; i < 20; ++i) {
    files.push_back(remote_file(fmt::format("/src/f{}.txt", i), fmt::format("f{}.txt", i)));
  }
  files.push_back(remote_file("/dst/self.txt", "self.txt"));
  // Counted after the last file is added: 20 numbered ones and self.txt make 21, enough to fill
  // the limit.
  remote.expected_probes = files.size();
  remote.entries["/dst/f1.txt"] = {false, 7, 70};
  // A folder holding the file's name is not reported as a conflict.
  remote.entries["/dst/f2.txt"] = {true, {}, {}};
  remote.entries["/dst/self.txt"] = {false, {}, {}};
  remote.failures["/dst/f3.txt"] = "Permission denied";

  // The trailing slash must be trimmed for the probes to match the keys above.
  auto conflicts = plan_operation(&remote, files, {Destination::Network{7, "/dst/"}}, {});
  // Conflicts come in the order of the batch, however the probes overlapped.
  EXPECT_EQ(destinations_of(conflicts),
            (std::vector<std::string>{"network:/dst/f1.txt", "network:/dst/self.txt"}));
  EXPECT_EQ(conflicts[0].destination_size, 7u);
  EXPECT_TRUE(conflicts[0].can_replace);
  // The entry has no size, which is reported as 0.
  EXPECT_EQ(conflicts[1].destination_size, 0u);
  EXPECT_FALSE(conflicts[1].can_replace);
  EXPECT_EQ(remote.most_in_flight(), kMaxProbesInFlight);

  // Without a remote nothing can be probed, and the plan is empty instead of failing.
  EXPECT_TRUE(plan_operation(nullptr, files, {Destination::Network{7, "/dst"}}, {}).empty());
}

TEST(PlanOperation, CloudNamesClashWhateverTheirCase) {
  FakeRemote remote;
  remote.expected_probes = 2;
  const std::vector<FileRecord> files{remote_file("/a/A.txt", "A.txt"),
                                      remote_file("/b/a.txt", "a.txt")};
  auto conflicts = plan_operation(
      &remote, files,
      {Destination::Cloud{"acct", "folder-id", "/Docs", models::CloudProvider::kOneDrive}}, {});
  // Both probes find nothing, so the clash is between the two files of the batch. The path shown
  // uses the display folder, not its id.
  EXPECT_EQ(destinations_of(conflicts), std::vector<std::string>{"cloud:/Docs/a.txt"});
}

TEST(NetworkLandingPath, TrimsTheFolder) {
  EXPECT_EQ(network_landing_path("/a/b/", "x"), "/a/b/x");
  EXPECT_EQ(network_landing_path("a", "x"), "/a/x");
  EXPECT_EQ(network_landing_path("/", "x"), "/x");
  EXPECT_EQ(network_landing_path("", "x"), "/x");
}

}  // namespace
}  // namespace kendrivel::operations
