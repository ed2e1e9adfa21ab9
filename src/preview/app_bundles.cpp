/*
 * Serves previews of macOS application bundles through two independent entry points. One reads
 * Contents/Info.plist for the display name and icon name, has an outside program convert the icon
 * to a PNG in the cache folder, and returns that PNG as a data URL; later calls for the same path
 * use the cached PNG. The other lists one folder inside a bundle, sorted into bundles, subfolders
 * and files. Both refuse names from outside that are absolute or contain "..", before joining them
 * to the bundle's path.
 */
#include "preview/app_bundles.h"

#include <dirent.h>
#include <glib.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "indexer/walker.h"
#include "platform/app_dirs.h"
#include "platform/child_process.h"
#include "util/expected_macros.h"
#include "util/siphash.h"
#include "util/text.h"
#include "util/utf8.h"

namespace kendrivel::preview {

namespace fs = std::filesystem;

namespace {

// A property list or cached icon larger than this is no real bundle's; it is refused unread.
constexpr uintmax_t kLargestRead = 16u << 20;
// The outside program that turns an icon (icns, png, ...) into a 64 x 64 PNG file.
constexpr const char* kIconConverter = "gdk-pixbuf-thumbnailer";
constexpr std::chrono::milliseconds kIconConverterTimeout{20'000};

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// Checks the size before allocating the buffer, so an oversized file costs no memory. A file that
// shrinks between the size query and the read ends as "short read" instead of returning padded
// bytes.
Result<std::string> read_file(const fs::path& path, uintmax_t limit) {
  std::error_code error;
  const uintmax_t size = fs::file_size(path, error);
  if (error) return fail(error.message());
  if (size > limit) return fail("larger than {} MiB", limit >> 20);
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(std::strerror(errno));
  std::string bytes(static_cast<size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.gcount() != static_cast<std::streamsize>(bytes.size())) return fail("short read");
  return bytes;
}

// The string value under `key` of a dictionary root; nothing for any other root or type. A
// key that is present with another type does not fall back to `fallback`.
std::optional<std::string> string_value(plist_t root, const char* key, const char* fallback) {
  if (!root || plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
  plist_t node = plist_dict_get_item(root, key);
  if (!node) node = plist_dict_get_item(root, fallback);
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  char* value = nullptr;
  plist_get_string_val(node, &value);
  if (!value) return std::nullopt;
  std::string text(value);
  // libplist hands out a copy that the caller owns, so it is freed once the text is copied.
  std::free(value);
  return text;
}

// Tests whole path components: "a/../b" is refused, while "..a" is an ordinary name and passes.
bool climbs_or_roots(const fs::path& path) {
  if (path.is_absolute()) return true;
  return std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

std::string icon_url(const std::string& png) {
  std::unique_ptr<char, decltype(&g_free)> encoded(
      g_base64_encode(reinterpret_cast<const guchar*>(png.data()), png.size()), g_free);
  return "data:image/png;base64," + std::string(encoded.get());
}

Result<std::optional<std::string>> cached_icon(const fs::path& png) {
  ASSIGN_OR_RETURN(auto bytes, read_file(png, kLargestRead));
  return std::optional<std::string>(icon_url(bytes));
}

bool path_exists(const fs::path& path) {
  struct stat metadata;
  return stat(path.c_str(), &metadata) == 0;
}

// Converts the icon into the cache under a name of its own and renames it into place, so that
// a half-written PNG is never taken for a finished one.
Status convert_icon(const fs::path& icon, const fs::path& png) {
  // The partial file lies in the same folder as the final one, so the rename stays on one file
  // system and replaces the target in a single step.
  const fs::path partial = png.parent_path() / ("." + png.filename().string() + ".partial");
  ASSIGN_OR_RETURN(auto ended,
                   platform::run_process(
                       {kIconConverter, "-s", "64", fs::absolute(icon).string(), partial.string()},
                       {.timeout = kIconConverterTimeout}),
                   fmt::format("Failed to run {}", kIconConverter));
  std::error_code error;
  // A converter that ends with another exit code is not reported as an error: the function still
  // succeeds, and the caller looks for the PNG to learn whether there is an icon.
  if (ended.exit_code == 0 && path_exists(partial)) fs::rename(partial, png, error);
  // After a successful rename nothing is left under this name, and removing a missing file is no
  // error; otherwise this clears away the leftover.
  fs::remove(partial, error);
  return {};
}

}  // namespace

Result<models::AppBundleInfo> get_bundle_info(const std::string& bundle_path) {
  const fs::path bundle(bundle_path);
  const fs::path info_plist = bundle / "Contents" / "Info.plist";
  // A bundle without an Info.plist is a success with empty info, not a failure.
  if (!path_exists(info_plist)) return models::AppBundleInfo{};
  ASSIGN_OR_RETURN(auto bytes, read_file(info_plist, kLargestRead), "Failed to parse Info.plist");
  plist_t parsed = nullptr;
  // The result is judged by the pointer: parsed stays null when the bytes are no property list.
  // The cast loses nothing, as read_file has already capped the size at 16 MiB.
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &parsed);
  const Plist root(parsed);
  if (!root) return fail("Failed to parse Info.plist: not a property list in XML or binary form");

  models::AppBundleInfo info;
  info.display_name = string_value(root.get(), "CFBundleDisplayName", "CFBundleName");

  ASSIGN_OR_RETURN(auto cache, platform::app_cache_dir());
  const fs::path icon_cache = cache / "icon_cache";
  std::error_code error;
  fs::create_directories(icon_cache, error);
  if (error) return fail(error.message());
  SipHasher13 hasher;
  hasher.write(bundle_path);
  hasher.write("\xFF");
  // The name depends only on the bundle path as given, so another spelling of the same path gets
  // its own PNG, and an existing PNG is used without looking at the bundle's icon again.
  const fs::path png = icon_cache / fmt::format("{:x}.png", hasher.finish());

  if (!path_exists(png)) {
    const auto icon_name = string_value(root.get(), "CFBundleIconFile", "CFBundleIconName");
    // From here on a missing or refused icon still returns the info, with the display name and no
    // icon.
    if (!icon_name || climbs_or_roots(*icon_name)) return info;
    // "AppIcon" becomes "AppIcon.icns", while "AppIcon.png" stays as it is.
    const std::string file_name =
        icon_name->find('.') != std::string::npos ? *icon_name : *icon_name + ".icns";
    const fs::path icon = bundle / "Contents" / "Resources" / file_name;
    if (!path_exists(icon)) return info;
    RETURN_IF_ERROR(convert_icon(icon, png));
    if (!path_exists(png)) return info;
  }
  ASSIGN_OR_RETURN(auto url, cached_icon(png));
  info.icon_url = std::move(url);
  return info;
}

namespace {

struct CloseDir {
  void operator()(DIR* dir) const { closedir(dir); }
};

// Builds the entry from the raw bytes of the name and converts them to UTF-8 only for the fields
// shown. A null metadata leaves size and time unset.
models::FileEntry disk_entry(const fs::path& folder, std::string_view raw_name,
                             const struct stat* metadata, bool bundle) {
  models::FileEntry entry;
  entry.name = lossy_utf8(raw_name);
  const std::string raw_path = (folder / std::string(raw_name)).string();
  entry.path = lossy_utf8(raw_path);
  const size_t dot = raw_name.rfind('.');
  // "a.tar.gz" gives "gz"; a name whose only dot comes first gives no extension, nor does one
  // whose ending is not valid UTF-8.
  if (dot != std::string_view::npos && dot > 0 && is_valid_utf8(raw_name.substr(dot + 1))) {
    entry.extension = unicode_lower(raw_name.substr(dot + 1));
  }
  if (metadata) {
    // A bundle is a folder, whose st_size does not tell the size of its contents, so the size
    // stays unset.
    if (!bundle) entry.size = static_cast<int64_t>(metadata->st_size);
    // Times before 1970 are negative and become 0.
    entry.modified_at = std::max<int64_t>(0, metadata->st_mtime);
  }
  entry.is_bundle = bundle;
  return entry;
}

}  // namespace

Result<models::FolderContents> browse_bundle_contents(const std::string& bundle_path,
                                                      const std::optional<std::string>& sub_path) {
  fs::path folder(bundle_path);
  bool outside = false;
  if (sub_path) {
    // Appending an absolute path would replace the bundle's path altogether, so the check works on
    // sub_path before the join.
    outside = climbs_or_roots(*sub_path);
    folder /= *sub_path;
  }
  struct stat metadata;
  if (outside || stat(folder.c_str(), &metadata) != 0 || !S_ISDIR(metadata.st_mode)) {
    return fail(ErrorCode::kNotFound, "Path not found: {}", folder.string());
  }
  std::unique_ptr<DIR, CloseDir> listing(opendir(folder.c_str()));
  if (!listing) return fail("Failed to read directory: {}", std::strerror(errno));

  models::FolderContents contents;
  std::set<std::string> subfolders;
  while (const dirent* item = readdir(listing.get())) {
    const std::string_view raw_name = item->d_name;
    // Drops "." and ".." together with hidden entries.
    if (raw_name.starts_with('.')) continue;
    const fs::path path = folder / std::string(raw_name);
    // stat follows links, so a link to a folder is listed as a folder. A broken link fails here
    // and is listed as a file without size or time.
    const bool readable = stat(path.c_str(), &metadata) == 0;
    if (readable && S_ISDIR(metadata.st_mode)) {
      if (indexer::is_app_bundle(raw_name)) {
        contents.bundles.push_back(disk_entry(folder, raw_name, &metadata, true));
      } else {
        // The set merges names that become the same text after the UTF-8 conversion.
        subfolders.insert(lossy_utf8(raw_name));
      }
    } else {
      contents.files.push_back(disk_entry(folder, raw_name, readable ? &metadata : nullptr, false));
    }
  }
  contents.subfolders.assign(subfolders.begin(), subfolders.end());
  // The set delivers byte order, and the stable sort keeps it among names that differ only in
  // case: "Docs" stays before "docs". Files and bundles keep the order of readdir.
  std::stable_sort(contents.subfolders.begin(), contents.subfolders.end(),
                   [](const std::string& a, const std::string& b) {
                     return unicode_lower(a) < unicode_lower(b);
                   });
  return contents;
}

}  // namespace kendrivel::preview
