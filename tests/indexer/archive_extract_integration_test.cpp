/*
 * Unpacks real archives, made with zip, tar, 7zz and Python or crafted by the fixtures, in two
 * ways: a single member copied below the runtime folder, and a whole archive unpacked into a
 * chosen destination. A test builds its input in one temporary folder, extracts, and compares the
 * returned path, count or error text, often together with what is then on the disk. The three
 * formats differ in what they count and in which entries they pass over, so the expected numbers
 * are not interchangeable. Each test gets fresh folders, and the runtime folder is redirected
 * through the environment. The command line tools have to be installed.
 */
#include "indexer/archive_extract.h"

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/archive_fixtures.h"
#include "support/temp_dir.h"

namespace kendrivel::indexer {
namespace {

namespace fs = std::filesystem;
using testing::crafted;
using testing::read_file;
using testing::run_in;
using testing::TempDir;
using testing::write_file;

// Every path below dir, relative to it, folders marked with a trailing "/".
std::set<std::string> tree_of(const fs::path& dir) {
  std::set<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    std::string relative = fs::relative(entry.path(), dir).string();
    // is_directory() follows a link, so without the second check a link to a folder would be
    // listed as a folder. The iterator itself does not descend into such links.
    paths.insert(entry.is_directory() && !entry.is_symlink() ? relative + "/" : relative);
  }
  return paths;
}

// Turns either outcome into text, so a comparison with an expected error prints "succeeded" when
// the extraction unexpectedly worked.
template <typename T>
std::string error_of(const Result<T>& result) {
  return result ? std::string("succeeded") : result.error().message();
}

class ArchiveExtract : public ::testing::Test {
 protected:
  // Shell commands run inside src and mostly write their archives one level up, into dir_, so an
  // archive does not pack itself.
  void SetUp() override {
    write_file(dir_ / "src" / "docs" / "report.pdf", "report body");
    write_file(dir_ / "src" / "a.txt", "alpha");
  }
  fs::path extraction_root() const {
    return runtime_.path() / "com.kendrivel" / kExtractionFolderName;
  }

  // Has to be declared before runtime_env_, whose initializer takes the path from it; members are
  // built in the order of their declaration.
  TempDir runtime_;
  testing::ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_.path().string()};
  TempDir dir_;  // archives and their sources
  TempDir out_;  // destinations; its parent must stay untouched
};

TEST_F(ArchiveExtract, MemberCopyHasAStablePathAndIsRewritten) {
  // b.zip is an exact copy of a.zip, so the two differ in nothing but their path.
  run_in(dir_ / "src", "zip -qr ../a.zip docs a.txt && cp ../a.zip ../b.zip");
  auto first = extract_archive_member(dir_ / "a.zip", "docs/report.pdf");
  ASSERT_TRUE(first.has_value()) << error_of(first);
  EXPECT_EQ(first->filename(), "report.pdf");
  // The copy lies at root/hash/report.pdf: the member's own folder "docs" is not repeated in the
  // path.
  EXPECT_EQ(first->parent_path().parent_path(), extraction_root());
  // The hash is written in hex without padding, so leading zeros drop out and the name may be
  // shorter than 16 digits.
  EXPECT_TRUE(
      std::regex_match(first->parent_path().filename().string(), std::regex("[0-9a-f]{1,16}")));
  EXPECT_EQ(read_file(*first), "report body");
  struct stat folder;
  ASSERT_EQ(stat(extraction_root().parent_path().c_str(), &folder), 0);
  // The mask strips the file type bits from st_mode; what remains must give access to the owner
  // alone.
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  // An edited copy must not be handed out again as the archive's content, so the second call has
  // to write the file anew at the same path.
  write_file(*first, "changed by the user");
  auto second = extract_archive_member(dir_ / "a.zip", "docs/report.pdf");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(read_file(*second), "report body");

  // Same bytes and same member name, yet another folder: the archive's path goes into the hash, so
  // members of two archives do not overwrite each other.
  auto other = extract_archive_member(dir_ / "b.zip", "docs/report.pdf");
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(other->parent_path(), first->parent_path());
}

TEST_F(ArchiveExtract, MembersOfEveryKind) {
  // Both spellings of a compressed tar are covered, the short one (t.tgz, t.txz) and the long one
  // (t.tar.bz2).
  run_in(dir_ / "src",
         "tar cf ../t.tar docs a.txt && tar czf ../t.tgz docs a.txt && "
         "tar cjf ../t.tar.bz2 docs a.txt && tar cJf ../t.txz docs a.txt && "
         "7zz a -bd ../t.7z docs a.txt");
  for (const char* name : {"t.tar", "t.tgz", "t.tar.bz2", "t.txz", "t.7z"}) {
    auto copy = extract_archive_member(dir_ / name, "docs/report.pdf");
    ASSERT_TRUE(copy.has_value()) << name << ": " << error_of(copy);
    EXPECT_EQ(read_file(*copy), "report body") << name;
  }
}

TEST_F(ArchiveExtract, ZipMethodsAreDecodedAndChecked) {
  const std::string text = "the quick brown fox jumps over the lazy dog, again and again";
  // The last argument is the ZIP method number of the member, for example 8 for deflate and 93 for
  // zstd. The same text is used throughout, so a wrong result points at the decoder.
  testing::write_crafted_zip(dir_ / "m.zip",
                             {crafted("stored.txt", text, 0), crafted("deflate.txt", text, 8),
                              crafted("bzip2.txt", text, 12), crafted("lzma.txt", text, 14),
                              crafted("zstd.txt", text, 93), crafted("xz.txt", text, 95)});
  for (const char* member :
       {"stored.txt", "deflate.txt", "bzip2.txt", "lzma.txt", "zstd.txt", "xz.txt"}) {
    auto copy = extract_archive_member(dir_ / "m.zip", member);
    ASSERT_TRUE(copy.has_value()) << member << ": " << error_of(copy);
    EXPECT_EQ(read_file(*copy), text) << member;
  }
  // An empty member: its stored bytes are an empty view with nothing behind it.
  testing::write_crafted_zip(dir_ / "e.zip",
                             {crafted("empty.txt", "", 0), crafted("d.txt", "", 8)});
  for (const char* member : {"empty.txt", "d.txt"}) {
    auto copy = extract_archive_member(dir_ / "e.zip", member);
    ASSERT_TRUE(copy.has_value()) << member << ": " << error_of(copy);
    EXPECT_EQ(read_file(*copy), "") << member;
  }
}

TEST_F(ArchiveExtract, ZipMemberLargerThanItsRecordIsRefusedWithoutACopy) {
  testing::CraftedMember bomb = crafted("bomb.txt", std::string(200000, 'z'), 8);
  // The record claims 10 bytes while the data inflates to 200000. The limit has to be held against
  // the bytes really decoded, since the recorded size cannot be relied on.
  bomb.declared_size = 10;
  testing::write_crafted_zip(dir_ / "bomb.zip", {bomb});
  auto copy = extract_archive_member(dir_ / "bomb.zip", "bomb.txt");
  EXPECT_EQ(error_of(copy),
            "Archive is corrupted: 'bomb.txt' holds more than its recorded 10 bytes");
  // A failed call returns no path, so the folder is worked out again from the same archive path
  // and member name.
  fs::path folder =
      extraction_root() /
      fmt::format("{:x}", extraction_folder_hash((dir_ / "bomb.zip").string(), "bomb.txt"));
  // is_empty throws for a path that does not exist, so this shows both that the folder was made
  // and that no partial copy stayed in it.
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(ArchiveExtract, MemberFailures) {
  // The two 7z files fail at different points: -mhe=on encrypts the header too, so even the names
  // are unreadable, while content.7z lists its names and hides only the data. dot.tar stores its
  // member as "./a.txt", and cut.zip keeps just the first 60 bytes of a.zip.
  run_in(
      dir_ / "src",
      "zip -q -P secret ../enc.zip a.txt && tar cf ../dot.tar ./a.txt && zip -qr ../a.zip a.txt && "
      "7zz a -bd -psecret -mhe=on ../header.7z a.txt && 7zz a -bd -psecret ../content.7z a.txt && "
      "yes | head -c 100000 > big.txt && 7zz a -bd -tzip -mm=Deflate64 ../d64.zip big.txt && cp "
      "a.txt ../notes.txt && "
      "head -c 60 ../a.zip > ../cut.zip && cat ../a.zip > ../cut-data.zip");
  struct Case {
    const char* archive;
    const char* member;
    const char* error;
  };
  // Members are looked up by the exact stored name: "a.txt" does not match the "./a.txt" of
  // dot.tar. A missing member is worded differently for zip and tar, so both texts are listed.
  const Case cases[] = {
      {"enc.zip", "a.txt", "Archive is password protected"},
      {"header.7z", "a.txt", "Archive is password protected"},
      {"content.7z", "a.txt", "Archive is password protected"},
      {"a.zip", "missing.txt",
       "Archive is corrupted: File not found in archive: specified file not found in archive"},
      {"dot.tar", "a.txt", "Archive is corrupted: File 'a.txt' not found in archive"},
      {"d64.zip", "big.txt", "Archive is corrupted: Unsupported ZIP compression method (9)"},
      {"notes.txt", "a.txt", "Unsupported archive format"},
      {"missing.zip", "a.txt", "I/O error: No such file or directory"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(extract_archive_member(dir_ / c.archive, c.member)), c.error) << c.archive;
  }
  // A member in a method that cannot be decoded is still listed.
  auto listed = testing::listed_entries(dir_ / "d64.zip");
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->size(), 1u);
  // The member folder is made, and stays empty.
  fs::path folder =
      extraction_root() /
      fmt::format("{:x}", extraction_folder_hash((dir_ / "dot.tar").string(), "a.txt"));
  EXPECT_TRUE(fs::is_directory(folder) && fs::is_empty(folder));
  // A ZIP keeps its directory at the end, which cutting the file took away. Only the start of the
  // message is compared here.
  EXPECT_TRUE(error_of(extract_archive_member(dir_ / "cut.zip", "a.txt"))
                  .starts_with("Archive is corrupted: "));
}

TEST_F(ArchiveExtract, MemberWithoutAFileNameGetsAFixedOne) {
  // The last part of this name is "..", which as a file name would lead out of the hash folder, so
  // a fixed name is used. The lookup still goes by the stored name.
  testing::write_crafted_zip(dir_ / "odd.zip", {crafted("x/..", "odd")});
  auto copy = extract_archive_member(dir_ / "odd.zip", "x/..");
  ASSERT_TRUE(copy.has_value()) << error_of(copy);
  EXPECT_EQ(copy->filename(), "extracted_file");
  EXPECT_EQ(read_file(*copy), "odd");
}

TEST_F(ArchiveExtract, WholeZipStaysInsideTheDestination) {
  testing::write_crafted_zip(
      dir_ / "hostile.zip",
      {crafted("a/", ""), crafted("a/b.txt", "b"), crafted("../evil.txt", "evil"),
       crafted("/tmp/kendrivel-absolute-evil.txt", "evil"), crafted("a/../../evil2.txt", "evil"),
       crafted("..\\back.txt", "kept"), crafted("c\\d.txt", "kept")});
  fs::path dest = out_ / "dest";
  auto count = extract_archive_to(dir_ / "hostile.zip", dest);
  ASSERT_TRUE(count.has_value()) << error_of(count);
  // Of the seven entries the folder "a/" is not counted, and the three whose names lead outside
  // are passed over and not counted either, which leaves a/b.txt and the two names with a
  // backslash.
  EXPECT_EQ(*count, 3u);
  // "\" is an ordinary character of names here, so those members stay single files inside.
  EXPECT_EQ(tree_of(dest), (std::set<std::string>{"a/", "a/b.txt", "..\\back.txt", "c\\d.txt"}));
  // Lists the parent of the destination too, where a member written one level up would appear as
  // an extra entry.
  EXPECT_EQ(tree_of(out_.path()), (std::set<std::string>{"dest/", "dest/a/", "dest/a/b.txt",
                                                         "dest/..\\back.txt", "dest/c\\d.txt"}));
  EXPECT_FALSE(fs::exists("/tmp/kendrivel-absolute-evil.txt"));
}

TEST_F(ArchiveExtract, WholeZipWithEveryFileEncryptedIsPasswordProtected) {
  run_in(dir_ / "src",
         "zip -q -P secret ../enc.zip a.txt docs/report.pdf && "
         "zip -q -P secret ../mixed.zip a.txt && zip -q ../mixed.zip docs/report.pdf");
  EXPECT_EQ(error_of(extract_archive_to(dir_ / "enc.zip", out_ / "enc")),
            "Archive is password protected");
  // One readable file is enough for success: the encrypted a.txt is passed over and left out of
  // the count, so the result is 1. The password error is for an archive in which nothing could be
  // unpacked.
  auto mixed = extract_archive_to(dir_ / "mixed.zip", out_ / "mixed");
  ASSERT_TRUE(mixed.has_value()) << error_of(mixed);
  EXPECT_EQ(*mixed, 1u);
  EXPECT_EQ(tree_of(out_ / "mixed"), (std::set<std::string>{"docs/", "docs/report.pdf"}));
}

TEST_F(ArchiveExtract, WholeTarCountsEntriesKeepsLinksAndTimes) {
  // The hard link is made before packing, so tar stores the second name as a link entry and not as
  // a second copy of the data.
  run_in(dir_ / "src",
         "touch -d @1500000000 a.txt && ln a.txt hard.txt && tar cf ../t.tar docs a.txt hard.txt");
  fs::path dest = out_ / "t";
  auto count = extract_archive_to(dir_ / "t.tar", dest);
  ASSERT_TRUE(count.has_value()) << error_of(count);
  EXPECT_EQ(*count, 3u);  // docs/report.pdf, a.txt and the hard link; not the folder
  EXPECT_EQ(tree_of(dest),
            (std::set<std::string>{"docs/", "docs/report.pdf", "a.txt", "hard.txt"}));
  struct stat a, hard;
  ASSERT_EQ(stat((dest / "a.txt").c_str(), &a), 0);
  ASSERT_EQ(stat((dest / "hard.txt").c_str(), &hard), 0);
  // Equal inode numbers prove a real hard link; two files with equal content would differ here.
  EXPECT_EQ(a.st_ino, hard.st_ino);
  EXPECT_EQ(a.st_mtime, 1500000000);
  // Unpacking again replaces what is there.
  write_file(dest / "a.txt", "edited");
  ASSERT_TRUE(extract_archive_to(dir_ / "t.tar", dest).has_value());
  EXPECT_EQ(read_file(dest / "a.txt"), "alpha");
}

TEST_F(ArchiveExtract, WholeTarNeverWritesThroughLinksOrOutside) {
  // The links in the crafted archives point at this folder. It lies beside the destinations, so
  // the final checks can tell whether anything was written into it.
  fs::path outside = out_ / "outside";
  fs::create_directories(outside);
  // Python's tarfile writes the hostile names as given.
  write_file(dir_ / "make.py", fmt::format(R"py(
import io, tarfile
def add(t, name, data=b'evil', kind=tarfile.REGTYPE, link=''):
    info = tarfile.TarInfo(name); info.type = kind; info.linkname = link; info.size = len(data) if kind == tarfile.REGTYPE else 0
    t.addfile(info, io.BytesIO(data) if kind == tarfile.REGTYPE else None)
with tarfile.open('dots.tar', 'w', format=tarfile.GNU_FORMAT) as t:
    add(t, '../evil.txt'); add(t, 'x/../../evil2.txt'); add(t, 'ok.txt', b'ok')
    add(t, '/abs.txt', b'abs'); add(t, 'hl', kind=tarfile.LNKTYPE, link='../../etc/passwd')
with tarfile.open('link.tar', 'w', format=tarfile.GNU_FORMAT) as t:
    add(t, 'out', kind=tarfile.SYMTYPE, link='{0}')
    add(t, 'out/evil.txt')
with tarfile.open('replace.tar', 'w', format=tarfile.GNU_FORMAT) as t:
    add(t, 'target', kind=tarfile.SYMTYPE, link='{0}/victim.txt')
    add(t, 'target', b'replaced')
)py",
                                           outside.string()));
  // The file that the link in replace.tar points at. Its text has to survive all three
  // extractions.
  write_file(outside / "victim.txt", "untouched");
  // The script runs in dir_ because it opens its archives by relative name.
  run_in(dir_.path(), "/usr/bin/python3 make.py");

  auto dots = extract_archive_to(dir_ / "dots.tar", out_ / "dots");
  ASSERT_TRUE(dots.has_value()) << error_of(dots);
  EXPECT_EQ(*dots, 5u);  // every entry that is not a folder counts, the ones passed over too
  // Only two of the five entries reach the disk: "/abs.txt" loses its leading slash and lands
  // inside, while the two names that climb out and the hard link to a target outside are passed
  // over.
  EXPECT_EQ(tree_of(out_ / "dots"), (std::set<std::string>{"ok.txt", "abs.txt"}));

  // A link to the outside may be created, but a later entry that would be written through it ends
  // the extraction with an error and is not silently passed over.
  auto through = extract_archive_to(dir_ / "link.tar", out_ / "link");
  EXPECT_TRUE(
      error_of(through).starts_with("Archive is corrupted: 'out/evil.txt' is not extracted"))
      << error_of(through);
  EXPECT_TRUE(fs::is_symlink(out_ / "link" / "out"));

  // The second entry has the same name as the link before it. The link must be removed first;
  // opening it for writing would put "replaced" into victim.txt.
  auto replaced = extract_archive_to(dir_ / "replace.tar", out_ / "replace");
  ASSERT_TRUE(replaced.has_value()) << error_of(replaced);
  EXPECT_FALSE(fs::is_symlink(out_ / "replace" / "target"));
  EXPECT_EQ(read_file(out_ / "replace" / "target"), "replaced");

  EXPECT_EQ(tree_of(outside), std::set<std::string>{"victim.txt"});
  EXPECT_EQ(read_file(outside / "victim.txt"), "untouched");
  EXPECT_FALSE(fs::exists(out_ / "evil.txt"));
  EXPECT_FALSE(fs::exists(out_ / "evil2.txt"));
}

// A 7z answers how many files its destination holds once it is unpacked, those that were there
// before among them; a link there counts once and is not followed.
TEST_F(ArchiveExtract, WholeSevenZipCountsTheFilesOfItsDestination) {
  run_in(dir_ / "src", "7zz a -bd ../t.7z docs a.txt && 7zz a -bd -psecret -mhe=on ../h.7z a.txt");
  fs::path dest = out_ / "seven";
  // The expected 7 is made of these four files, the link below and the two files unpacked from the
  // archive. The link leads to dir_, whose files would raise the number if it were followed.
  for (int i = 0; i < 4; ++i) write_file(dest / "old" / fmt::format("old{}.txt", i), "old");
  fs::create_directory_symlink(dir_.path(), dest / "link");
  auto count = extract_archive_to(dir_ / "t.7z", dest);
  ASSERT_TRUE(count.has_value()) << error_of(count);
  EXPECT_EQ(*count, 7u);
  // A folder that does not exist counts as empty and is no error.
  EXPECT_EQ(count_files_in_tree(out_ / "absent"), 0u);
  EXPECT_EQ(read_file(dest / "docs" / "report.pdf"), "report body");
  EXPECT_EQ(error_of(extract_archive_to(dir_ / "h.7z", out_ / "h")),
            "Archive is password protected");
}

TEST_F(ArchiveExtract, DamagedWholeArchivesAreCorrupted) {
  // Random data hardly compresses, so the archive of 20 files of 4000 bytes stays far above 30000
  // bytes and the cut falls inside its data. wrong.tar.xz holds gzip data under an xz name and has
  // to fail, not be unpacked as gzip.
  run_in(dir_ / "src",
         "for i in $(seq 20); do head -c 4000 /dev/urandom > r$i; done && "
         "tar czf ../t.tgz r* && head -c 30000 ../t.tgz > ../cut.tgz && "
         "cp ../t.tgz ../wrong.tar.xz");
  for (const char* name : {"cut.tgz", "wrong.tar.xz"}) {
    EXPECT_TRUE(error_of(extract_archive_to(dir_ / name, out_ / name))
                    .starts_with("Archive is corrupted: "))
        << name;
  }
  EXPECT_EQ(error_of(extract_archive_to(dir_ / "src" / "a.txt", out_ / "x")),
            "Unsupported archive format");
}

// Makes a file immutable while it lives (root passes every permission check), so that it
// cannot be replaced.
class ImmutableFile {
 public:
  // The file must already exist, since the flag is set on the file itself. The path is put in
  // single quotes for the shell, so it must not contain one.
  explicit ImmutableFile(fs::path file) : file_(std::move(file)) {
    run_in(file_.parent_path(), fmt::format("chattr +i '{}'", file_.string()));
  }
  // Clears the flag again, because an immutable file cannot be deleted and would keep the
  // temporary folder from being removed.
  ~ImmutableFile() { run_in(file_.parent_path(), fmt::format("chattr -i '{}'", file_.string())); }

 private:
  fs::path file_;
};

// Each of the three formats meets each of the three obstacles and must answer with the same text,
// naming the member and the system's reason.
TEST_F(ArchiveExtract, AMemberThatCannotBeWrittenIsNamed) {
  // Files only, no folder entries: each obstacle below stops exactly one member.
  const std::string members = "first.txt dir/a.txt dir/b.txt sub/c.txt last.txt";
  // zip's -D leaves out folder entries and tar is given the files by name, so "dir" and "sub" come
  // into being only on the way to a file.
  run_in(dir_ / "src", fmt::format("mkdir -p dir sub && for f in {0}; do echo $f > $f; done && "
                                   "zip -qD ../t.zip {0} && tar cf ../t.tar {0} && "
                                   "7zz a -bd ../t.7z {0}",
                                   members));
  struct Obstacle {
    const char* what;
    std::function<void(const fs::path&)> place;
    std::string error;
    const char* immutable = nullptr;  // a file placed that is then made immutable
  };
  // The folder in place of dir/b.txt has a folder inside, so it cannot simply be removed as an
  // empty one. A plain file named "sub" blocks the parent of sub/c.txt, and the error still names
  // the member.
  const std::vector<Obstacle> obstacles{
      {"an immutable file in the way",
       [](const fs::path& dest) { write_file(dest / "dir" / "a.txt", "kept"); },
       "I/O error: 'dir/a.txt' is not extracted: Operation not permitted", "dir/a.txt"},
      {"a folder where a file goes",
       [](const fs::path& dest) { fs::create_directories(dest / "dir" / "b.txt" / "inner"); },
       "I/O error: 'dir/b.txt' is not extracted: Is a directory"},
      {"a file where a folder goes", [](const fs::path& dest) { write_file(dest / "sub", "x"); },
       "I/O error: 'sub/c.txt' is not extracted: Not a directory"},
  };
  for (const char* archive : {"t.zip", "t.tar", "t.7z"}) {
    for (const Obstacle& obstacle : obstacles) {
      // A destination for each pair, nine in all, so an obstacle or a half-finished extraction
      // does not affect the next round.
      const fs::path dest = out_ / fmt::format("{} with {}", archive, obstacle.what);
      obstacle.place(dest);
      std::optional<ImmutableFile> sealed;
      // Sealed only after the obstacle is placed, as the file could not be written once immutable.
      // The optional ends with each round, which lifts the flag before the folders are cleaned up.
      if (obstacle.immutable != nullptr) sealed.emplace(dest / obstacle.immutable);
      EXPECT_EQ(error_of(extract_archive_to(dir_ / archive, dest)), obstacle.error)
          << archive << " with " << obstacle.what;
    }
  }
}

}  // namespace
}  // namespace kendrivel::indexer
