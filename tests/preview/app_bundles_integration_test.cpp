// Application bundles read from the disk: property lists in both forms, the icon converted once
// into the icon cache, a listing inside the bundle, and nothing of the bundle ever run.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "preview/app_bundles.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kendrivel::preview {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// The assertion ends this helper alone: after a failed command the test is marked as failed but
// goes on.
void run(const std::vector<std::string>& argv) {
  testing::ChildProcess child(argv);
  ASSERT_EQ(child.wait(std::chrono::seconds(120)), 0) << argv[0] << ": " << child.stderr_text();
}

// The most significant byte comes first, as icns lengths and PNG sizes are stored: 264 gives the
// bytes 0, 0, 1, 8.
std::string big_endian(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

// The root element can be changed to build a well-formed list that is not a dictionary.
std::string xml_plist(const std::string& entries, const std::string& root = "dict") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><" + root + ">" +
         entries + "</" + root + "></plist>\n";
}

// The PNG inside an icon URL.
std::string png_of(const std::string& url) {
  const std::string prefix = "data:image/png;base64,";
  EXPECT_TRUE(url.starts_with(prefix)) << url.substr(0, 40);
  gsize length = 0;
  guchar* bytes = g_base64_decode(url.c_str() + prefix.size(), &length);
  // The length is passed along because a PNG holds zero bytes, at which a plain C string would
  // end. The string is a copy, so the decoded buffer, which belongs to the caller, can be freed
  // after it.
  std::string png(reinterpret_cast<char*>(bytes), length);
  g_free(bytes);
  return png;
}

class AppBundleTest : public ::testing::Test {
 protected:
  // A bundle whose Contents/MacOS/run would leave a mark if anything ran it.
  fs::path make_bundle(const std::string& name, const std::string& info_plist) {
    const fs::path bundle = files / name;
    testing::write_file(bundle / "Contents" / "Info.plist", info_plist);
    testing::write_file(bundle / "Contents" / "MacOS" / "run",
                        "#!/bin/sh\ntouch " + (files / "ran").string() + "\n");
    // Without the execute permission the script could not be started directly, and a missing mark
    // would prove little.
    fs::permissions(bundle / "Contents" / "MacOS" / "run", fs::perms::owner_all);
    return bundle;
  }
  // An .icns file holding one 256 x 256 PNG image (type ic08).
  void write_icns(const fs::path& path) {
    const fs::path png = files / "icon.png";
    run({"/usr/bin/convert", "-size", "256x256", "xc:orange", png.string()});
    const std::string image = read_file(png);
    // Both lengths count their own header of 8 bytes, four of type and four of length. An image of
    // 1000 bytes makes a chunk length of 1008 and a file length of 1016.
    const std::string chunk = "ic08" + big_endian(8 + image.size()) + image;
    testing::write_file(path, "icns" + big_endian(8 + chunk.size()) + chunk);
  }

  // Keep home above cache: members are built in the order of their declaration, and cache takes
  // its path from home. They go in reverse order, so the variable is restored before the folder it
  // names is removed.
  testing::TempDir home;
  testing::TempDir files;
  testing::ScopedEnv cache{"XDG_CACHE_HOME", (home / "cache").string()};
};

TEST_F(AppBundleTest, ReadsTheNameAndConvertsTheIconOnce) {
  // The display name wins over CFBundleName, and the icon is named without its .icns ending, which
  // the lookup has to add.
  const fs::path bundle = make_bundle(
      "Editor.app", xml_plist("<key>CFBundleDisplayName</key><string>Text Editor</string>"
                              "<key>CFBundleName</key><string>Editor</string>"
                              "<key>CFBundleIconFile</key><string>AppIcon</string>"));
  write_icns(bundle / "Contents" / "Resources" / "AppIcon.icns");

  auto info = get_bundle_info(bundle.string());
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->display_name, "Text Editor");
  ASSERT_TRUE(info->icon_url);
  const std::string png = png_of(*info->icon_url);
  ASSERT_GE(png.size(), 24u);
  // A PNG opens with 8 bytes of signature, then the length and type of its first chunk, 4 bytes
  // each. Width and height follow at offsets 16 and 20, which is why at least 24 bytes are
  // required above.
  EXPECT_EQ(png.substr(16, 8), big_endian(64) + big_endian(64));  // 64 x 64
  // The fields keep the order in which they are written: sorted by name, displayName would come
  // first.
  EXPECT_EQ(Json(*info).begin().key(), "iconUrl");

  // The cached PNG answers from now on: the bundle's icon is not read again.
  fs::remove(bundle / "Contents" / "Resources" / "AppIcon.icns");
  auto cached = get_bundle_info(bundle.string());
  ASSERT_TRUE(cached) << cached.error().message();
  EXPECT_EQ(cached->icon_url, info->icon_url);
  // The same bundle written differently is another cache entry.
  auto other = get_bundle_info(bundle.string() + "/");
  ASSERT_TRUE(other) << other.error().message();
  EXPECT_EQ(other->icon_url, std::nullopt);
  EXPECT_FALSE(fs::exists(files / "ran"));
}

TEST_F(AppBundleTest, PropertyListsInBothFormsAndTheirOddities) {
  const fs::path binary = files / "binary.plist";
  run({"/usr/bin/python3", "-c",
       "import plistlib,sys; open(sys.argv[1],'wb').write(plistlib.dumps("
       "{'CFBundleName':'Binary','CFBundleIconFile':'../../../icon.png'},"
       "fmt=plistlib.FMT_BINARY))",
       binary.string()});
  struct Case {
    std::string plist;
    std::optional<std::string> name;
  };
  // A display name of the wrong type gives no name at all, without falling back to CFBundleName.
  // An array at the root is still a readable list, so the call succeeds with nothing found.
  const std::vector<Case> cases = {
      {read_file(binary), "Binary"},
      {xml_plist("<key>CFBundleDisplayName</key><integer>7</integer>"
                 "<key>CFBundleName</key><string>Fallback</string>"),
       std::nullopt},
      {xml_plist("<key>CFBundleName</key><string>Only name</string>"
                 "<key>CFBundleIconFile</key><string>/etc/passwd</string>"),
       "Only name"},
      {xml_plist("<string>CFBundleName</string>", "array"), std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path bundle = make_bundle("case" + std::to_string(++n) + ".app", c.plist);
    auto info = get_bundle_info(bundle.string());
    ASSERT_TRUE(info) << n << ": " << info.error().message();
    EXPECT_EQ(info->display_name, c.name) << n;
    EXPECT_EQ(info->icon_url, std::nullopt) << n;
  }

  // A bundle without an Info.plist is no error: both fields are null. A list that is there but
  // breaks off, as in Broken.app below, is one.
  fs::create_directories(files / "Bare.app");
  auto bare = get_bundle_info((files / "Bare.app").string());
  ASSERT_TRUE(bare) << bare.error().message();
  EXPECT_EQ(Json(*bare), Json::parse(R"({"iconUrl":null,"displayName":null})"));

  const fs::path broken = make_bundle("Broken.app", "<plist><dict><key>x</key>");
  auto failed = get_bundle_info(broken.string());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("Failed to parse Info.plist: "))
      << failed.error().message();
}

TEST_F(AppBundleTest, ListsOneLevelInsideTheBundle) {
  const fs::path bundle = files / "Suite.app";
  for (const char* folder : {"Contents", "Foo.APP", "b", "A", "c"}) {
    fs::create_directories(bundle / folder);
  }
  testing::write_file(bundle / ".DS_Store", "x");
  testing::write_file(bundle / "readme.TXT", "hello");
  auto contents = browse_bundle_contents(bundle.string(), std::nullopt);
  ASSERT_TRUE(contents) << contents.error().message();
  // The order ignores case: sorted by bytes, Contents would come before b and c. Foo.APP is
  // missing because a folder with the app extension, in any case, is listed among the bundles.
  EXPECT_EQ(contents->subfolders, (std::vector<std::string>{"A", "b", "c", "Contents"}));
  ASSERT_EQ(contents->bundles.size(), 1u);
  EXPECT_EQ(contents->bundles[0].name, "Foo.APP");
  EXPECT_EQ(contents->bundles[0].extension, "app");
  EXPECT_EQ(contents->bundles[0].size, 0);
  EXPECT_TRUE(contents->bundles[0].is_bundle);
  // readme.TXT is the one file listed: .DS_Store is left out.
  ASSERT_EQ(contents->files.size(), 1u);
  EXPECT_EQ(contents->files[0].path, (bundle / "readme.TXT").string());
  EXPECT_EQ(contents->files[0].extension, "txt");
  EXPECT_EQ(contents->files[0].size, 5);
  EXPECT_GT(contents->files[0].modified_at, 0);

  auto inside = browse_bundle_contents(bundle.string(), "Contents");
  ASSERT_TRUE(inside) << inside.error().message();
  EXPECT_TRUE(inside->files.empty() && inside->subfolders.empty());
  // Paths that lead out of the bundle get the same answer as a missing one. Joining an absolute
  // path replaces the left side, so the message for /etc names /etc itself.
  for (const std::string sub : {"..", "/etc", "Contents/../..", "missing"}) {
    auto refused = browse_bundle_contents(bundle.string(), sub);
    ASSERT_FALSE(refused) << sub;
    EXPECT_EQ(refused.error().message(), "Path not found: " + (bundle / sub).string());
  }
}

}  // namespace
}  // namespace kendrivel::preview
