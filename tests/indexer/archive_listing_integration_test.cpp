/*
 * Builds archives in a temporary directory, mostly by running zip, tar and 7zz through the shell,
 * and checks what listing them returns. The fixture lays out a small source tree before each test,
 * and the tests pack it, damage it or encrypt it. Results pass through list_ok where a listing is
 * expected and through listing_error where a failure is. The three command line tools must be
 * installed for the tests to work.
 */
#include <sys/stat.h>
#include <sys/time.h>

#include <ctime>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "indexer/archive.h"
#include "support/archive_fixtures.h"
#include "support/temp_dir.h"

namespace kendrivel::indexer {
namespace {

namespace fs = std::filesystem;
using testing::crafted;
using testing::run_in;
using testing::TempDir;
using testing::write_file;

// Differs from the 1600000000 given to a member file, so a test can tell a fallback to the
// archive's own time from a stored one.
constexpr int64_t kArchiveTime = 1650000000;

// The two array elements are access and modification time, with zero microseconds. A failed ASSERT
// leaves this helper but not the calling test, which runs on.
void set_mtime(const fs::path& path, int64_t seconds) {
  struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0);
}

// A failed listing is recorded as a test failure and then returned as an empty vector, so callers
// check the size before they index into it.
std::vector<ArchiveEntry> list_ok(const fs::path& archive) {
  auto entries = testing::listed_entries(archive);
  EXPECT_TRUE(entries.has_value()) << archive << ": " << (entries ? "" : entries.error().message());
  return entries ? *entries : std::vector<ArchiveEntry>{};
}

std::vector<std::string> paths_of(const std::vector<ArchiveEntry>& entries) {
  std::vector<std::string> paths;
  for (const ArchiveEntry& e : entries) paths.push_back(e.path);
  return paths;
}

// A listing that succeeds by mistake becomes text such as "listed 3 entries", which matches no
// expected message and shows in the failure output what happened.
std::string listing_error(const fs::path& archive) {
  auto entries = testing::listed_entries(archive);
  if (entries) return "listed " + std::to_string(entries->size()) + " entries";
  return entries.error().message();
}

class ArchiveListing : public ::testing::Test {
 protected:
  // Later expectations rest on these values: "hello" gives size 5, the fixed time is compared
  // after a round trip through tar and 7z, and the upper-case PDF shows whether extensions are
  // lowered.
  void SetUp() override {
    write_file(dir_ / "src" / "docs" / "a.txt", "hello");
    write_file(dir_ / "src" / "Report.PDF", "0123456789");
    set_mtime(dir_ / "src" / "docs" / "a.txt", 1600000000);
  }
  TempDir dir_;
};

TEST_F(ArchiveListing, ZipListsFilesNotFolders) {
  // An archive inside is an ordinary member: one level only.
  run_in(dir_ / "src", "zip -q inner.zip Report.PDF && zip -qr ../a.zip docs Report.PDF inner.zip");
  // zip -r also stores an entry for the docs folder, which must not appear in the list.
  std::vector<ArchiveEntry> entries = list_ok(dir_ / "a.zip");
  ASSERT_EQ(paths_of(entries), (std::vector<std::string>{"docs/a.txt", "Report.PDF", "inner.zip"}));
  EXPECT_EQ(entries[0].name, "a.txt");
  EXPECT_EQ(entries[0].extension, "txt");
  EXPECT_EQ(entries[0].size, 5);
  EXPECT_EQ(entries[1].name, "Report.PDF");
  EXPECT_EQ(entries[1].extension, "pdf");
}

TEST_F(ArchiveListing, ZipTimesAreReadAsUtcWhateverTheTimeZone) {
  // With local time applied, the noon stamp below would be taken as 17:00 UTC, giving 1709226000
  // instead of 1709208000. tzset makes the C library take up the changed variable.
  testing::ScopedEnv tz("TZ", "America/New_York");
  tzset();
  write_file(dir_ / "stamp", "");
  set_mtime(dir_ / "stamp", kArchiveTime);
  testing::write_crafted_zip(dir_ / "t.zip",
                             {crafted("leap.txt", "x", 8, "2024,2,29,12,0,0"),
                              crafted("no-such-day.txt", "x", 0, "2023,2,29,12,0,0"),
                              crafted("bad-hour.txt", "x", 0, "2020,1,1,24,0,0")});
  // Must follow the writing of the archive, which would otherwise reset the time. 2023 has no 29
  // February and hours end at 23, so the last two members fall back to this value.
  set_mtime(dir_ / "t.zip", kArchiveTime);
  std::vector<ArchiveEntry> entries = list_ok(dir_ / "t.zip");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].modified_at, 1709208000);
  // Stamps that name no real moment take the archive file's own time.
  EXPECT_EQ(entries[1].modified_at, kArchiveTime);
  EXPECT_EQ(entries[2].modified_at, kArchiveTime);
  tzset();
}

TEST_F(ArchiveListing, ZipNamesKeepTheirBytesOrAreDecodedFromCodePage437) {
  // The literal is split after \x81 because the "be" that follows are hex digits and would be read
  // as part of the escape.
  testing::write_crafted_zip(
      dir_ / "n.zip", {crafted("dir\\file.txt", "x"),
                       crafted("\x81"
                               "ber.txt",
                               "x"),                                                // CP437 "über"
                       crafted("caf\xc3\xa9.txt", "x", 0, "2020,1,1,0,0,0", true),  // UTF-8 "café"
                       crafted("dup.txt", "one"), crafted("dup.txt", "two")});
  // Both members called dup.txt are listed: a listing does not merge equal paths.
  std::vector<ArchiveEntry> entries = list_ok(dir_ / "n.zip");
  EXPECT_EQ(paths_of(entries), (std::vector<std::string>{"dir\\file.txt", "über.txt", "café.txt",
                                                         "dup.txt", "dup.txt"}));
  EXPECT_EQ(entries[0].name, "dir\\file.txt");
}

TEST_F(ArchiveListing, PasswordProtectedZipIsReportedNotEmpty) {
  // Zip encryption leaves the member names readable, yet an archive with nothing but encrypted
  // members has to give an error, not an empty list or bare names.
  run_in(dir_ / "src", "zip -q -P secret ../enc.zip docs/a.txt Report.PDF");
  EXPECT_EQ(listing_error(dir_ / "enc.zip"), "Archive is password protected");
  // With one readable member the readable ones are listed.
  run_in(dir_ / "src",
         "zip -q -P secret ../mixed2.zip docs/a.txt && zip -q ../mixed2.zip Report.PDF");
  EXPECT_EQ(paths_of(list_ok(dir_ / "mixed2.zip")), std::vector<std::string>{"Report.PDF"});
}

TEST_F(ArchiveListing, DamagedZipsAreCorrupted) {
  // A zip keeps its central directory at the end, so the first 100 bytes lose it.
  run_in(dir_ / "src", "zip -qr ../a.zip docs Report.PDF");
  run_in(dir_.path(),
         "head -c 100 a.zip > truncated.zip && : > empty.zip && "
         "echo 'not a zip at all' > text.zip");
  for (const char* name : {"truncated.zip", "empty.zip", "text.zip"}) {
    EXPECT_TRUE(listing_error(dir_ / name).starts_with("Archive is corrupted: ")) << name;
  }
  EXPECT_EQ(listing_error(dir_ / "missing.zip"), "I/O error: No such file or directory");
}

TEST_F(ArchiveListing, TarFamilyListsFilesAndHardLinks) {
  // tar stores the first name of a file as the file and later names as hard links, so hard.txt
  // becomes a link entry to docs/a.txt. It is listed, while the symbolic link is left out.
  run_in(dir_ / "src", "ln docs/a.txt hard.txt && ln -s docs/a.txt sym.txt");
  const std::pair<const char*, const char*> kinds[] = {
      {"t.tar", "cf"}, {"t.tar.gz", "czf"}, {"t.tbz2", "cjf"}, {"t.txz", "cJf"}};
  for (auto [name, flags] : kinds) {
    run_in(dir_ / "src", fmt::format("tar {} ../{} docs Report.PDF hard.txt sym.txt", flags, name));
    std::vector<ArchiveEntry> entries = list_ok(dir_ / name);
    EXPECT_EQ(paths_of(entries), (std::vector<std::string>{"docs/a.txt", "Report.PDF", "hard.txt"}))
        << name;
    // The EXPECT above does not stop the test, and indexing an empty vector is undefined.
    if (!entries.empty()) {
      EXPECT_EQ(entries[0].modified_at, 1600000000) << name;
    }
  }
}

TEST_F(ArchiveListing, PathsStayAsStored) {
  write_file(dir_ / "src" / "été.txt", "");
  run_in(dir_ / "src",
         "tar cf ../dot.tar ./Report.PDF && tar --format=pax -cf ../pax.tar été.txt && "
         "tar --format=gnu -cf ../gnu.tar été.txt && 7zz a -bd ../u.7z été.txt");
  // The leading "./" stays in the path and is dropped from the name.
  std::vector<ArchiveEntry> entries = list_ok(dir_ / "dot.tar");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, "./Report.PDF");
  EXPECT_EQ(entries[0].name, "Report.PDF");
  for (const char* name : {"pax.tar", "gnu.tar", "u.7z"}) {
    EXPECT_EQ(paths_of(list_ok(dir_ / name)), std::vector<std::string>{"été.txt"}) << name;
  }
}

TEST_F(ArchiveListing, DamagedOrMislabelledTarStreamsAreCorruptedNotPartial) {
  // Enough incompressible members that a cut stream still holds whole ones before the damage.
  run_in(dir_ / "src",
         "mkdir many && for i in $(seq 20); do head -c 4000 /dev/urandom > many/$i; done");
  // In plain.tar a member takes a 512-byte header and 4096 bytes of padded data. The folder header
  // and fifteen members fill 69632 bytes, so a cut at 70000 falls inside the sixteenth header.
  run_in(dir_ / "src",
         "tar cJf ../t.tar.xz many && tar cf ../plain.tar many && "
         "head -c 2000 ../t.tar.xz > ../truncated.tar.xz && "
         "cp ../plain.tar ../fake.tar.gz && cp ../t.tar.xz ../fake.tar && "
         "head -c 70000 ../plain.tar > ../truncated.tar");
  // The two fake files are intact archives under the wrong ending. They fail because the name
  // picks the decoder and the content is not probed for another format.
  for (const char* name : {"truncated.tar.xz", "fake.tar.gz", "fake.tar", "truncated.tar"}) {
    EXPECT_TRUE(listing_error(dir_ / name).starts_with("Archive is corrupted: "))
        << name << ": " << listing_error(dir_ / name);
  }
  // No such file was created, so the unsupported ending is reported before a missing file could
  // be.
  EXPECT_EQ(listing_error(dir_ / "x.tar.zst"), "Unsupported archive format");
  EXPECT_EQ(listing_error(dir_ / "missing.tar"), "I/O error: No such file or directory");
}

TEST_F(ArchiveListing, EmptyArchivesListNothing) {
  run_in(dir_.path(),
         "tar cf empty.tar --files-from /dev/null && : > zero.tar && "
         "mkdir nothing && cd nothing && zip -q -r ../empty.zip . -i none");
  // A tar with nothing but its end marker and a file of zero bytes both count as empty archives,
  // unlike a zero-byte zip, which is corrupted.
  EXPECT_TRUE(list_ok(dir_ / "empty.tar").empty());
  EXPECT_TRUE(list_ok(dir_ / "zero.tar").empty());
}

TEST_F(ArchiveListing, SevenZipListsFilesWithTheirTimes) {
  run_in(dir_ / "src",
         "7zz a -bd ../a.7z docs Report.PDF && 7zz a -bd -mtm=off ../notime.7z Report.PDF");
  // Report.PDF is expected first although docs comes first on the command line.
  std::vector<ArchiveEntry> entries = list_ok(dir_ / "a.7z");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, "Report.PDF");
  EXPECT_EQ(entries[1].path, "docs/a.txt");
  EXPECT_EQ(entries[1].modified_at, 1600000000);
  EXPECT_EQ(entries[1].size, 5);
  // -mtm=off leaves the modification time out of the archive, so the entry takes the time set
  // here.
  set_mtime(dir_ / "notime.7z", kArchiveTime);
  std::vector<ArchiveEntry> untimed = list_ok(dir_ / "notime.7z");
  ASSERT_EQ(untimed.size(), 1u);
  EXPECT_EQ(untimed[0].modified_at, kArchiveTime);
}

TEST_F(ArchiveListing, EncryptedSevenZip) {
  // -mhe=on also encrypts the header, which holds the names. Without it the listing needs no
  // password.
  run_in(dir_ / "src",
         "7zz a -bd -psecret -mhe=on ../header.7z docs && "
         "7zz a -bd -psecret ../content.7z docs");
  EXPECT_EQ(listing_error(dir_ / "header.7z"), "Archive is password protected");
  // Only the contents are encrypted: the names can be listed.
  EXPECT_EQ(paths_of(list_ok(dir_ / "content.7z")), std::vector<std::string>{"docs/a.txt"});
  EXPECT_TRUE(listing_error(dir_ / "missing.7z").starts_with("Archive is corrupted: "));
}

}  // namespace
}  // namespace kendrivel::indexer
