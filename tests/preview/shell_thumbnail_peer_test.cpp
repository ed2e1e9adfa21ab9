// Thumbnails of local files through the freedesktop thumbnailers installed here (gdk-pixbuf for
// images, ffmpegthumbnailer for video, evince for PDF), the shared thumbnail cache, and
// thumbnailers that hang, crash or write nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "platform/thumbnailers.h"
#include "preview/shell_thumbnail.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kendrivel::preview {
namespace {

namespace fs = std::filesystem;

// Real files, made by convert and ffmpeg or assembled by hand as a PDF, go through
// generate_shell_thumbnail, and the PNG header of each result is checked for size and colour type.
// The fixture points the cache and data folders into a temporary folder, so a test starts with an
// empty cache and can add thumbnailer entries that outrank the system's. The failure cases check
// the exact error text and that the preview folder holds no leftovers. The last test needs no
// fixture: it asks the thumbnailer lookup directly.
struct PngHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  int bit_depth = 0;
  int colour_type = 0;
};

std::optional<PngHeader> png_header(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // 33 bytes are the 8-byte signature and the whole IHDR chunk: length 4, type 4, data 13,
  // checksum 4. A shorter file fails the read and gives nullopt.
  std::string bytes(33, '\0');
  if (!in.read(bytes.data(), 33) || !bytes.starts_with("\x89PNG\r\n\x1a\n")) return std::nullopt;
  const auto be32 = [&](size_t at) {
    uint32_t value = 0;
    // PNG numbers are big-endian: 00 00 01 00 gives 256. The cast keeps bytes from 0x80 up from
    // being sign-extended into the higher bits.
    for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  return PngHeader{be32(16), be32(20), bytes[24], bytes[25]};
}

// A PDF of one 200 x 300 page with a blue rectangle, its cross-reference table exact.
std::string one_page_pdf() {
  // Fills a 160 x 60 rectangle at (20, 20) in blue. Its 26 characters become the stream's /Length.
  const std::string content = "0 0 1 rg 20 20 160 60 re f";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so it is the byte where "N 0 obj" starts; the first is
    // 9, the length of the header line.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  // Five entries: the free entry for object 0, then the four objects. Each entry must be exactly
  // 20 bytes, hence the space before the newline.
  pdf += "xref\n0 5\n0000000000 65535 f \n";
  for (size_t offset : offsets) pdf += fmt::format("{:010} 00000 n \n", offset);
  // /Size is the highest object number plus one, and startxref gives the byte offset of the word
  // "xref".
  pdf += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// ASSERT_EQ needs a function returning void, and a failure ends only this helper, not the test
// that called it.
void run(const std::vector<std::string>& argv) {
  testing::ChildProcess child(argv);
  ASSERT_EQ(child.wait(std::chrono::seconds(120)), 0) << argv[0] << ": " << child.stderr_text();
}

class ShellThumbnailTest : public ::testing::Test {
 protected:
  // In the private temporary folder, which falls back to the cache without a runtime folder.
  fs::path preview_folder() const { return home / "cache" / "com.kendrivel" / "tmp" / "thumbnails"; }
  // A thumbnailer entry of the user's own, found before the system's.
  void add_thumbnailer(const std::string& name, const std::string& mime, const std::string& exec) {
    testing::write_file(home / "data" / "thumbnailers" / (name + ".thumbnailer"),
                        "[Thumbnailer Entry]\nExec=" + exec + "\nMimeType=" + mime + ";\n");
  }

  // Declared before the environment overrides, whose initialisers use its path; members are
  // destroyed in reverse, so the folder outlives them.
  testing::TempDir home;
  testing::TempDir files;
  testing::ScopedEnv cache{"XDG_CACHE_HOME", (home / "cache").string()};
  testing::ScopedEnv data{"XDG_DATA_HOME", (home / "data").string()};
  testing::ScopedEnv runtime{"XDG_RUNTIME_DIR", std::nullopt};
};

TEST_F(ShellThumbnailTest, ImagesGoThroughGdkPixbufOnceAndIntoTheSharedCache) {
  const fs::path photo = files / "photo.jpg";
  run({"/usr/bin/convert", "-size", "640x480", "gradient:red-blue", photo.string()});

  auto first = generate_shell_thumbnail(photo.string(), 256);
  ASSERT_TRUE(first) << first.error().message();
  const fs::path thumbnail = first->thumbnail_path;
  EXPECT_EQ(thumbnail.parent_path(), preview_folder());
  EXPECT_TRUE(thumbnail.filename().string().starts_with("shellthumb_"));
  const auto header = png_header(thumbnail);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->width, 256u);  // the longer side, in the image's own proportions
  // 480 * 256 / 640 = 192.
  EXPECT_EQ(header->height, 192u);
  EXPECT_EQ(header->bit_depth, 8);
  EXPECT_EQ(header->colour_type, 6);  // RGBA
  EXPECT_EQ(Json(*first), (Json{{"thumbnailPath", thumbnail.string()}}));

  // The shared cache holds it under the MD5 of the file's URI, for every program.
  size_t shared = 0;
  for (const auto& item : fs::directory_iterator(home / "cache" / "thumbnails" / "large")) {
    // The comparison adds 1 for a .png and 0 for anything else.
    shared += item.path().extension() == ".png";
  }
  EXPECT_EQ(shared, 1u);

  // A second request finds the finished file: nothing is written again.
  struct stat before {};
  ASSERT_EQ(stat(thumbnail.c_str(), &before), 0);
  auto again = generate_shell_thumbnail(photo.string(), 256);
  ASSERT_TRUE(again) << again.error().message();
  struct stat after {};
  ASSERT_EQ(stat(thumbnail.c_str(), &after), 0);
  EXPECT_EQ(again->thumbnail_path, thumbnail.string());
  // A new file renamed over the old one would change the inode; a rewrite in place would change
  // the modification time. Both have to stay the same.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  // Another size of the same cache size comes from the shared cache, with no thumbnailer left.
  testing::ScopedEnv no_system{"XDG_DATA_DIRS", (home / "nothing").string()};
  auto other = generate_shell_thumbnail(photo.string(), 200);
  ASSERT_TRUE(other) << other.error().message();
  EXPECT_NE(other->thumbnail_path, thumbnail.string());
  // The shared image is used at its own size: a request for 200 gets its own file, still 256 wide.
  EXPECT_EQ(png_header(other->thumbnail_path)->width, 256u);

  // A changed file is not served from the cache.
  fs::last_write_time(photo, fs::last_write_time(photo) + std::chrono::seconds(5));
  auto changed = generate_shell_thumbnail(photo.string(), 256);
  ASSERT_FALSE(changed);
  // Reaching the search for a thumbnailer shows that neither the finished preview nor the shared
  // copy was accepted for the new modification time.
  EXPECT_EQ(changed.error().message(), "No thumbnail available: no thumbnailer for image/jpeg");
}

TEST_F(ShellThumbnailTest, VideosAndPdfDocumentsThroughTheirThumbnailers) {
  const fs::path video = files / "clip.mp4";
  run({"/usr/bin/ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
       "testsrc=size=320x240:rate=10:duration=2", "-pix_fmt", "yuv420p", video.string()});
  const fs::path pdf = files / "page.pdf";
  testing::write_file(pdf, one_page_pdf());
  for (const fs::path& file : {video, pdf}) {
    auto thumbnail = generate_shell_thumbnail(file.string(), 128);
    ASSERT_TRUE(thumbnail) << file << ": " << thumbnail.error().message();
    const auto header = png_header(thumbnail->thumbnail_path);
    ASSERT_TRUE(header) << file;
    // The longer side differs: the video is wider than high (320 x 240), the page higher than wide
    // (200 x 300).
    EXPECT_EQ(std::max(header->width, header->height), 128u) << file;
    EXPECT_EQ(header->colour_type, 6) << file;
  }
}

TEST_F(ShellThumbnailTest, ThumbnailersThatFailGiveNoThumbnail) {
  const fs::path text = files / "notes.txt";
  std::ofstream(text) << "plain text";
  struct Case {
    std::string exec;
    std::chrono::milliseconds limit;
    std::string error;
  };
  // The sleep outlasts its one-second limit. The shell receives $$ once the entry's escapes are
  // removed, and kills itself: 128 + signal 11 = 139. /bin/true succeeds without writing %o, and
  // convert does write a PNG, but one far larger than the 128 asked for.
  const std::vector<Case> cases = {
      {"/bin/sleep 30", std::chrono::seconds(1),
       "No thumbnail available: /bin/sleep: timed out after 1000 ms"},
      {"/bin/sh -c \"kill -SEGV \\$\\$\"", std::chrono::seconds(60),
       "No thumbnail available: /bin/sh exited with code 139"},
      {"/bin/true %o", std::chrono::seconds(60),
       "No thumbnail available: the thumbnailer wrote no image"},
      {"/usr/bin/convert -size 5000x5000 xc:white %o", std::chrono::seconds(60),
       "Invalid bitmap dimensions"},
  };
  for (const Case& c : cases) {
    // The same name each round, so that one entry for text/plain is in force at a time.
    add_thumbnailer("test", "text/plain", c.exec);
    auto thumbnail = generate_shell_thumbnail(text.string(), 128, c.limit);
    ASSERT_FALSE(thumbnail) << c.exec;
    EXPECT_EQ(thumbnail.error().message(), c.error) << c.exec;
  }
  // is_empty throws if the folder does not exist, so this also shows that it was created.
  EXPECT_TRUE(fs::is_empty(preview_folder()));
}

TEST_F(ShellThumbnailTest, AMissingFileTouchesNothing) {
  auto missing = generate_shell_thumbnail((files / "none.jpg").string(), 128);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "File not found");
  // The file is checked before the folder is made, unlike the failures above, which leave an empty
  // folder.
  EXPECT_FALSE(fs::exists(preview_folder()));
}

TEST(Thumbnailers, TheUsersEntryComesFirstAndAMissingTryExecIsPassedOver) {
  testing::TempDir data;
  testing::ScopedEnv home{"XDG_DATA_HOME", data.path().string()};
  // This entry has the earlier file name and the right type, so only its missing TryExec program
  // can rule it out.
  testing::write_file(data / "thumbnailers" / "a.thumbnailer",
                      "[Thumbnailer Entry]\nTryExec=no-such-program-here\nExec=x %o\n"
                      "MimeType=image/png;\n");
  testing::write_file(data / "thumbnailers" / "b.thumbnailer",
                      "[Thumbnailer Entry]\nExec=mine \"two words\" %s %o\nMimeType=image/png;\n");
  const auto found = platform::find_thumbnailer("image/png");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->entry, data / "thumbnailers" / "b.thumbnailer");
  // Quotes group words into one argument and are removed; %s and %o stay as placeholders in the
  // result.
  EXPECT_EQ(found->exec, (std::vector<std::string>{"mine", "two words", "%s", "%o"}));
  EXPECT_FALSE(platform::find_thumbnailer("application/x-nothing-makes-these"));
}

}  // namespace
}  // namespace kendrivel::preview
