// Archives opened like folders and unpacked beside themselves, over a real catalogue with a
// local source and archives made by zip, tar and 7z.
#include "sources/archive_browsing.h"

#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "models/replies.h"
#include "support/archive_fixtures.h"
#include "support/catalogue.h"
#include "support/temp_dir.h"

namespace kendrivel::sources {
namespace {

namespace fs = std::filesystem;
using models::ExtractArchiveResult;
using testing::read_file;
using testing::run_in;
using testing::write_file;

// Everything below dir, relative, folders with a trailing "/".
std::set<std::string> tree_of(const fs::path& dir) {
  // A set makes comparisons independent of the order in which the disk lists entries. is_directory
  // follows links, so links are excluded explicitly: one that points to a folder is listed without
  // a slash, and the walk does not enter it.
  std::set<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string relative = fs::relative(entry.path(), dir).string();
    paths.insert(entry.is_directory() && !entry.is_symlink() ? relative + "/" : relative);
  }
  return paths;
}

// Makes a folder immutable while it lives (root passes every permission check), so that
// nothing can be created in it.
class SealedFolder {
 public:
  // Setting the attribute needs root rights and a file system that supports it. The folder must
  // already hold what the test needs, since nothing can be added afterwards.
  explicit SealedFolder(fs::path folder) : folder_(std::move(folder)) {
    run_in(folder_, "chattr +i .");
  }
  // The attribute must be cleared again, or the temporary folder could not be deleted. Doing it
  // here covers a test that leaves its scope early.
  ~SealedFolder() { run_in(folder_, "chattr -i ."); }

 private:
  fs::path folder_;
};

// The source's root and the scratch folder are kept apart. Tools work in scratch and put just the
// finished archive into root, so a listing of root shows the archives and whatever an extraction
// left there.
class ArchiveBrowsing : public ::testing::Test {
 protected:
  void SetUp() override {
    // Links in the temporary path are resolved once, so that the paths the tests build from root
    // can be compared as strings with the catalogue's.
    root = fs::canonical(folder.path());
    source_id = catalogue.add_local_source("Files", root.string());
    write_file(scratch.path() / "docs" / "report.txt", "report body");
    write_file(scratch.path() / "a.txt", "alpha");
  }

  // An archive made by a tool from the scratch files, catalogued as a top-level file.
  int64_t make_archive(const std::string& name, const std::string& command) {
    fs::create_directories((root / name).parent_path());
    // The command is known only at run time, hence fmt::runtime; its "{}" becomes the archive's
    // full path. The tool runs inside scratch so that member names stay relative, such as
    // "docs/report.txt".
    run_in(scratch.path(), fmt::format(fmt::runtime(command), (root / name).string()));
    return catalogue.add_file(source_id, (root / name).string());
  }

  // Reads the stored members without opening the archive. A member lacking its path appears as
  // "?", so it breaks a comparison instead of vanishing from the list.
  std::vector<std::string> member_paths(int64_t archive_id) {
    auto members = list_archive_entries(catalogue.db(), archive_id);
    EXPECT_TRUE(members) << (members ? "" : members.error().message());
    std::vector<std::string> paths;
    if (members) {
      for (const auto& member : *members) paths.push_back(member.archive_path.value_or("?"));
    }
    return paths;
  }

  // Success is turned into text as well, so an opening that should have failed shows up as a plain
  // mismatch against the expected message.
  std::string contents_error(int64_t archive_id) {
    auto contents = get_archive_contents(catalogue.db(), registry, events, archive_id);
    return contents ? "succeeded" : contents.error().message();
  }

  // A call that fails outright becomes a bare JSON string, while a reported outcome, even a failed
  // one, is an object with a "type". Expected values can thus tell the two apart.
  Json extract(int64_t archive_id) {
    auto result = extract_archive(catalogue.db(), registry, events, archive_id);
    if (!result) return Json(result.error().message());
    return Json(*result);
  }

  int64_t count_rows(std::string_view condition) {
    // The condition is pasted into the statement as it stands, so quoting is up to the test. A
    // missing value becomes -1, which no expected count can equal.
    return catalogue.scalar(fmt::format("SELECT COUNT(*) FROM files WHERE {}", condition))
        .value_or(-1);
  }

  testing::TempDir runtime;
  // Members are built in the order of declaration, so the variable already points to the private
  // folder when the catalogue is created, and keeps doing so until the catalogue is destroyed.
  testing::ScopedEnv runtime_env{"XDG_RUNTIME_DIR", runtime.path().string()};
  testing::TestCatalogue catalogue;
  testing::TempDir folder;
  testing::TempDir scratch;
  fs::path root;
  int64_t source_id = 0;
  RecordingEventSink events;
  network::ConnectorRegistry registry;
};

TEST_F(ArchiveBrowsing, FirstOpeningIndexesTheMembersAndTheNextOnlyReads) {
  const int64_t zip = make_archive("pack.zip", "zip -qr {} docs a.txt");
  auto first = get_archive_contents(catalogue.db(), registry, events, zip);
  ASSERT_TRUE(first) << first.error().message();
  // zip -r stores an entry for the folder "docs/" too, but only files become members. They come
  // back in path order, although the command names docs first.
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ((*first)[0].archive_path, "a.txt");
  EXPECT_EQ((*first)[1].archive_path, "docs/report.txt");
  // A member's path in the catalogue is the archive's path, a colon and the path inside the
  // archive.
  EXPECT_EQ((*first)[1].path, (root / "pack.zip").string() + ":docs/report.txt");
  const auto counts = events.payloads_of("source-counts-changed");
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0]["sourceId"], source_id);
  // The count is 2 although the catalogue now holds three rows of this source: the archive's own
  // row is not part of it.
  EXPECT_EQ(counts[0]["fileCount"], 2);

  // The second request answers from the catalogue: not even the file is needed any more.
  events.clear();
  fs::remove(root / "pack.zip");
  auto second = get_archive_contents(catalogue.db(), registry, events, zip);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->size(), 2u);
  EXPECT_TRUE(events.events().empty());
}

TEST_F(ArchiveBrowsing, EveryKindIsListed) {
  const std::vector<std::pair<std::string, std::string>> kinds{
      {"t.tar", "tar cf {} docs a.txt"},
      {"t.tar.gz", "tar czf {} docs a.txt"},
      {"t.tar.bz2", "tar cjf {} docs a.txt"},
      {"t.txz", "tar cJf {} docs a.txt"},
      {"t.7z", "7zz a -bd {} docs a.txt"}};
  for (const auto& [name, command] : kinds) {
    const int64_t id = make_archive(name, command);
    auto contents = get_archive_contents(catalogue.db(), registry, events, id);
    ASSERT_TRUE(contents) << name << ": " << contents.error().message();
    // All the archives share one catalogue and have equal member names, so this also checks that
    // each listing stays with its own archive id. The folder entry in the tar files does not
    // appear.
    EXPECT_EQ(member_paths(id), (std::vector<std::string>{"a.txt", "docs/report.txt"})) << name;
  }
}

TEST_F(ArchiveBrowsing, OpeningFailuresNameTheirCause) {
  const int64_t zip = make_archive("pack.zip", "zip -qr {} docs a.txt");
  // This archive is opened first so that its members have rows, one of which is then passed off as
  // an archive.
  ASSERT_TRUE(get_archive_contents(catalogue.db(), registry, events, zip));
  const int64_t member = *catalogue.scalar("SELECT id FROM files WHERE archive_id = ?1", zip);
  const int64_t gone = make_archive("gone.zip", "zip -q {} a.txt");
  fs::remove(root / "gone.zip");
  write_file(root / "notes.txt", "plain text");
  const int64_t plain = catalogue.add_file(source_id, (root / "notes.txt").string());
  run_in(scratch.path(), fmt::format("zip -q -P secret {} a.txt", (root / "locked.zip").string()));
  const int64_t locked = catalogue.add_file(source_id, (root / "locked.zip").string());
  write_file(root / "cut.tar.gz", "");
  // Random bytes hardly compress, so the full archive stays near 400,000 bytes and a cut at 20,000
  // falls inside the member. Compressible data might fit completely into the part that is kept.
  run_in(scratch.path(), fmt::format("head -c 400000 /dev/urandom > big && tar czf full.tgz big "
                                     "&& head -c 20000 full.tgz > {}",
                                     (root / "cut.tar.gz").string()));
  const int64_t cut = catalogue.add_file(source_id, (root / "cut.tar.gz").string());
  // Forgets the event of the successful opening above, so that the check at the end covers the
  // failures alone.
  events.clear();

  // A member's id exists in the files table, yet it is answered just like an unknown id.
  EXPECT_EQ(contents_error(member), "Archive not found: Query returned no rows");
  EXPECT_EQ(contents_error(987654), "Archive not found: Query returned no rows");
  EXPECT_EQ(contents_error(gone), "Archive file not found: " + (root / "gone.zip").string());
  EXPECT_EQ(contents_error(plain), "Failed to index archive: Unsupported archive format");
  EXPECT_EQ(contents_error(locked), "Failed to index archive: Archive is password protected");
  // Just the start is compared, since the rest of the message describes the particular damage.
  EXPECT_TRUE(contents_error(cut).starts_with("Failed to index archive: Archive is corrupted: "))
      << contents_error(cut);
  // A failed opening must leave no member rows: later openings answer from stored rows and would
  // take a partial list for the whole.
  EXPECT_EQ(count_rows(fmt::format("archive_id IN ({}, {}, {})", plain, locked, cut)), 0);
  EXPECT_TRUE(events.events().empty());
}

TEST_F(ArchiveBrowsing, AnEmptyArchiveIsReadAgainOnEveryOpening) {
  // The tar holds a single entry for the folder itself, which is not counted as a member.
  run_in(scratch.path(),
         fmt::format("mkdir -p none && tar cf {} -C none .", (root / "e.tar").string()));
  const int64_t empty = catalogue.add_file(source_id, (root / "e.tar").string());
  for (int round = 0; round < 2; ++round) {
    auto contents = get_archive_contents(catalogue.db(), registry, events, empty);
    ASSERT_TRUE(contents) << contents.error().message();
    EXPECT_TRUE(contents->empty());
  }
  // Without member rows nothing tells the second opening that the archive was already read, so it
  // indexes and announces again: two rounds, two events.
  EXPECT_EQ(events.payloads_of("source-counts-changed").size(), 2u);
}

// The peak resident memory of this process in MiB; each test runs in a process of its own.
int64_t peak_resident_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The six characters of the label are cut off; stoll skips the blanks and stops before the
    // unit. The value is in KiB, so 204800 gives 200 MiB.
    if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6)) / 1024;
  }
  // The failure has to be recorded here, because the -1 returned next would pass the caller's
  // "less than" check.
  ADD_FAILURE() << "no VmHWM in /proc/self/status";
  return -1;
}

// The bound on that peak. Under AddressSanitizer, its shadow of every mapping and its
// quarantine of freed blocks (256 MiB) come on top of what the plain build holds.
#if defined(__SANITIZE_ADDRESS__)
constexpr int64_t kPeakResidentLimitMib = 200 + 512;
#else
constexpr int64_t kPeakResidentLimitMib = 200;
#endif

// Slow: a million members written to the catalogue take about 15 seconds.
TEST_F(ArchiveBrowsing, AMillionMembersAreIndexedInBoundedMemoryAndNotSentAsOneReply) {
  constexpr int64_t kMembers = 1'000'000;
  // The members are empty, so the cost being measured comes from their number and not from their
  // contents.
  testing::write_empty_members_zip(root / "many.zip", kMembers);
  const int64_t many = catalogue.add_file(source_id, (root / "many.zip").string());
  const std::string refusal = "Archive has too many members to list: 1000000 (at most 100000)";

  // The refusal concerns the reply, not the indexing: the checks below find all the rows written
  // and the new count announced once.
  EXPECT_EQ(contents_error(many), refusal);
  // Measured before this test's own reads of the catalogue. About half of it is catalogue pages
  // that SQLite maps into memory (at most 256 MiB, and shared with the system's file cache).
  EXPECT_LT(peak_resident_mib(), kPeakResidentLimitMib);
  EXPECT_EQ(count_rows(fmt::format("archive_id = {}", many)), kMembers);
  const auto counts = events.payloads_of("source-counts-changed");
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0]["fileCount"], kMembers);

  // Asked again, the catalogue answers: the archive is not read a second time.
  events.clear();
  fs::remove(root / "many.zip");
  EXPECT_EQ(contents_error(many), refusal);
  EXPECT_TRUE(events.events().empty());
}

TEST_F(ArchiveBrowsing, OpeningsOfOneArchiveAtOnceIndexItOnce) {
  // Stays below the 100,000 members that a reply may hold, so each thread can receive the full
  // list.
  constexpr size_t kMembers = 30'000;
  testing::write_empty_members_zip(root / "shared.zip", kMembers);
  const int64_t shared = catalogue.add_file(source_id, (root / "shared.zip").string());
  std::vector<std::string> answers(4);
  std::vector<std::thread> openings;
  for (std::string& answer : answers) {
    // Each thread writes to its own element. The vector already has its final size, so the
    // references stay valid, and the answers are read after all the threads have been joined.
    openings.emplace_back([&] {
      auto contents = get_archive_contents(catalogue.db(), registry, events, shared);
      answer = contents ? fmt::format("{} members", contents->size()) : contents.error().message();
    });
  }
  for (std::thread& opening : openings) opening.join();
  // Four complete answers show that no thread was given a list still being written. One event and
  // a count of 30,000, not a multiple of it, show that the members were stored once.
  EXPECT_EQ(answers, std::vector<std::string>(4, "30000 members"));
  EXPECT_EQ(events.payloads_of("source-counts-changed").size(), 1u);
  EXPECT_EQ(catalogue.scalar("SELECT file_count FROM sources WHERE id = ?1", source_id),
            static_cast<int64_t>(kMembers));
}

TEST(ExtractDestinationName, FollowsTheArchiveName) {
  // After the last extension, a lower-case ".tar" is removed as often as it occurs: "x.tar.tar.gz"
  // gives "x", but "ARCHIVE.TAR.GZ" keeps its ".TAR". When nothing remains, or the name is not
  // valid UTF-8, "extracted" is used; a leading dot alone starts no extension.
  const std::vector<std::pair<std::string, std::string>> cases{{"/d/archive.zip", "archive"},
                                                               {"/d/backup.tar.gz", "backup"},
                                                               {"/d/b.tar.bz2", "b"},
                                                               {"/d/c.tar.xz", "c"},
                                                               {"/d/ARCHIVE.TAR.GZ", "ARCHIVE.TAR"},
                                                               {"/d/data.tgz", "data"},
                                                               {"/d/x.7z", "x"},
                                                               {"/d/x.tar.tar.gz", "x"},
                                                               {"/d/.tar.gz", "extracted"},
                                                               {"/d/noext", "noext"},
                                                               {"/d/.hidden", ".hidden"},
                                                               {"/d/bad\xff.zip", "extracted"}};
  for (const auto& [path, name] : cases) {
    EXPECT_EQ(extract_destination_name(path), name) << path;
  }
}

TEST_F(ArchiveBrowsing, ExtractionUnpacksIndexesAndAnnounces) {
  const std::vector<std::pair<std::string, std::string>> kinds{
      {"photos.zip", "zip -qr {} docs a.txt"},
      {"backup.tar.gz", "tar czf {} docs a.txt"},
      {"seven.7z", "7zz a -bd {} docs a.txt"}};
  for (const auto& [name, command] : kinds) {
    events.clear();
    const int64_t id = make_archive(name, command);
    // The folder is predicted with the same naming function; it applies unchanged because each
    // archive here has a name that is still free.
    const fs::path destination = root / extract_destination_name(root / name);
    const Json reply = extract(id);
    // A tar counts the folder entry "docs/" too: every entry that is not a folder.
    EXPECT_EQ(reply, (Json{{"type", "Success"},
                           {"files_extracted", 2},
                           {"destination_path", destination.string()}}))
        << name << ": " << reply.dump();
    EXPECT_EQ(tree_of(destination), (std::set<std::string>{"a.txt", "docs/", "docs/report.txt"}))
        << name;
    EXPECT_EQ(read_file(destination / "docs" / "report.txt"), "report body");
    EXPECT_EQ(count_rows(fmt::format("source_id = {} AND path = '{}'", source_id,
                                     (destination / "docs" / "report.txt").string())),
              1)
        << name;
    EXPECT_EQ(catalogue.scalar("SELECT COUNT(*) FROM folders WHERE path = ?1",
                               (destination / "docs").string()),
              1);
    // One event for each extraction, as the list is cleared at the top of the loop. Its key is
    // "source_id", whereas the event sent on opening an archive uses "sourceId".
    EXPECT_EQ(events.payloads_of("local-files-changed"),
              (std::vector<Json>{Json{{"source_id", source_id}}}))
        << name;
  }
  // Three archives with two unpacked files each make 6; the archives themselves are again not
  // counted.
  EXPECT_EQ(catalogue.scalar("SELECT file_count FROM sources WHERE id = ?1", source_id), 6);
}

TEST_F(ArchiveBrowsing, ExtractionNeverWritesIntoAnExistingFolder) {
  const int64_t id = make_archive("photos.zip", "zip -qr {} docs a.txt");
  // This takes the name "photos" before the first extraction, so numbering starts at 2, and the
  // second extraction must pass over "photos (2)" as well.
  write_file(root / "photos" / "a.txt", "the user's own file");
  EXPECT_EQ(extract(id)["destination_path"], (root / "photos (2)").string());
  EXPECT_EQ(extract(id)["destination_path"], (root / "photos (3)").string());
  EXPECT_EQ(read_file(root / "photos" / "a.txt"), "the user's own file");
  EXPECT_EQ(read_file(root / "photos (3)" / "a.txt"), "alpha");

  // A name taken by a file is passed over the same way.
  const int64_t bare = make_archive("bare", "tar cf {} a.txt");
  // Without an extension the destination would be called "bare", which is the archive's own name,
  // so the next candidate is "bare (2)". The format is refused in spite of the tar content, and no
  // such folder may remain.
  EXPECT_EQ(extract(bare),
            (Json{{"type", "ExtractionFailed"}, {"error", "Unsupported archive format"}}));
  EXPECT_FALSE(fs::exists(root / "bare (2)"));
}

TEST_F(ArchiveBrowsing, FailedExtractionsLeaveNothingBehind) {
  const int64_t gone = make_archive("gone.zip", "zip -q {} a.txt");
  fs::remove(root / "gone.zip");
  run_in(scratch.path(), fmt::format("zip -q -P secret {} a.txt", (root / "locked.zip").string()));
  const int64_t locked = catalogue.add_file(source_id, (root / "locked.zip").string());
  // The cut falls in the middle of the first member, so the damage can come to light after part of
  // it has been written. That partial output has to be removed too.
  run_in(scratch.path(), fmt::format("head -c 400000 /dev/urandom > big && tar czf full.tgz big "
                                     "a.txt && head -c 200000 full.tgz > {}",
                                     (root / "cut.tar.gz").string()));
  const int64_t cut = catalogue.add_file(source_id, (root / "cut.tar.gz").string());
  // The locked archive cannot be indexed, so its member row is inserted by hand. A set archive_id
  // is what makes the row a member, and RETURNING hands back its new id.
  const int64_t member = *catalogue.scalar(
      "INSERT INTO files (source_id, name, path, size, modified_at, archive_id, archive_path, "
      "parent_path) VALUES (?1, 'm', 'x:m', 1, 0, ?2, 'm', '/') RETURNING id",
      source_id, locked);

  EXPECT_EQ(extract(gone),
            (Json{{"type", "ArchiveNotFound"}, {"archive_path", (root / "gone.zip").string()}}));
  EXPECT_EQ(extract(locked),
            (Json{{"type", "ExtractionFailed"}, {"error", "Archive is password protected"}}));
  const Json damaged = extract(cut);
  EXPECT_EQ(damaged["type"], "ExtractionFailed");
  EXPECT_TRUE(damaged["error"].get<std::string>().starts_with("Archive is corrupted: "))
      << damaged.dump();
  // A bare string, not an object: for a member's id the call itself fails, while the cases above
  // are reported as outcomes.
  EXPECT_EQ(extract(member), Json("Archive not found: Query returned no rows"));
  {
    // The archive must be created before the folder is sealed. The surrounding block ends the seal
    // before remove_all, which could not delete an immutable folder.
    const int64_t sealed = make_archive("sealed/s.zip", "zip -q {} a.txt");
    SealedFolder seal(root / "sealed");
    EXPECT_EQ(extract(sealed), (Json{{"type", "Error"},
                                     {"message",
                                      "Failed to create destination directory: Operation not "
                                      "permitted"}}));
  }
  fs::remove_all(root / "sealed");
  // Just the two unreadable archives remain: no destination folder, partial file or temporary name
  // from any of the failed attempts.
  EXPECT_EQ(tree_of(root), (std::set<std::string>{"locked.zip", "cut.tar.gz"}));
  EXPECT_TRUE(events.payloads_of("local-files-changed").empty());
}

TEST_F(ArchiveBrowsing, EntriesThatClimbOutWriteNothingOutsideTheDestination) {
  // "../" and absolute names crafted into a zip; a tar whose link leads out, then a file
  // through it.
  testing::write_crafted_zip(
      root / "evil.zip",
      {testing::crafted("../escaped.txt", "out"),
       testing::crafted("/tmp/absolute-escape.txt", "abs"), testing::crafted("inside.txt", "in")});
  const int64_t zip = catalogue.add_file(source_id, (root / "evil.zip").string());
  const fs::path outside = scratch.path() / "outside";
  fs::create_directories(outside);
  // The first tar stores "link" as a symbolic link to the outside folder, the second stores
  // link/owned.txt from a real folder of that name, and "tar A" joins them. Unpacked in order, the
  // file would be written through the link.
  run_in(scratch.path(), fmt::format("mkdir -p t && ln -s {} t/link && tar cf evil1.tar -C t link "
                                     "&& rm t/link && mkdir t/link && echo x > t/link/owned.txt "
                                     "&& tar cf evil2.tar -C t link/owned.txt "
                                     "&& tar Af evil1.tar evil2.tar && cp evil1.tar {}",
                                     outside.string(), (root / "evil.tar").string()));
  const int64_t tar = catalogue.add_file(source_id, (root / "evil.tar").string());

  // Entries with a climbing or absolute name are left out and the rest is unpacked, so the zip
  // still succeeds with inside.txt alone.
  EXPECT_EQ(extract(zip)["type"], "Success");
  EXPECT_EQ(tree_of(root),
            (std::set<std::string>{"evil.zip", "evil.tar", "evil/", "evil/inside.txt"}));
  EXPECT_FALSE(fs::exists("/tmp/absolute-escape.txt"));
  const Json through_link = extract(tar);
  // Writing through a link fails the whole extraction, unlike the zip's bad names. The zip already
  // took "evil", so this attempt would use "evil (2)", which must be gone again.
  EXPECT_EQ(through_link["type"], "ExtractionFailed") << through_link.dump();
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(root / "evil (2)"));
}

TEST_F(ArchiveBrowsing, ArchivesThatInflateTooFarAreRefused) {
  // A sparse member of 11 GB stored in a few bytes, and 40 MB of zeros packed by xz.
  run_in(scratch.path(), fmt::format("truncate -s 11G huge.bin && tar cSzf {} huge.bin && "
                                     "rm huge.bin",
                                     (root / "huge.tar.gz").string()));
  const int64_t huge = catalogue.add_file(source_id, (root / "huge.tar.gz").string());
  // At a limit of 1000 times the archive's size, 40,000,000 bytes are too many for any archive
  // under 40,000 bytes, and xz packs zeros far smaller than that.
  run_in(scratch.path(), fmt::format("head -c 40000000 /dev/zero > zeros.bin && tar cJf {} "
                                     "zeros.bin && rm zeros.bin",
                                     (root / "zeros.tar.xz").string()));
  const int64_t zeros = catalogue.add_file(source_id, (root / "zeros.tar.xz").string());

  // The size limit is what stops this one: 11G exceeds 10 GB for a single member, and the message
  // names that reason rather than the ratio used for the other archive.
  EXPECT_EQ(extract(huge), (Json{{"type", "ExtractionFailed"},
                                 {"error",
                                  "Archive is corrupted: 'huge.bin' is not extracted: "
                                  "it unpacks to more than 10 GB"}}));
  EXPECT_EQ(extract(zeros),
            (Json{{"type", "ExtractionFailed"},
                  {"error",
                   "Archive is corrupted: 'zeros.bin' is not extracted: the archive "
                   "unpacks to more than 1000 times its size"}}));
  // Both refusals leave the archives alone in the folder, without a destination or a partly
  // written file.
  EXPECT_EQ(tree_of(root), (std::set<std::string>{"huge.tar.gz", "zeros.tar.xz"}));
}

}  // namespace
}  // namespace kendrivel::sources
