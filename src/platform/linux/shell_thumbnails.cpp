// The shared thumbnail cache as the Thumbnail Managing Standard lays it out: one folder per
// size, PNG files named by the MD5 of the file's URI, current while their Thumb::URI and
// Thumb::MTime texts match the file. Images are read and written with gdk-pixbuf.
#include "platform/shell_thumbnails.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include <spdlog/spdlog.h>

#include "platform/linux/glib_text.h"
#include "platform/private_temp.h"
#include "platform/thumbnailers.h"
#include "util/env.h"
#include "util/expected_macros.h"

namespace kendrivel::platform {

namespace fs = std::filesystem;

namespace {

struct Flavor {
  const char* folder;
  uint32_t size;
};
// Ascending order matters: flavor_for takes the first entry that is large enough.
constexpr std::array<Flavor, 4> kFlavors = {
    {{"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}}};

// The smallest size of the shared cache that covers the request; none past 1024.
std::optional<Flavor> flavor_for(uint32_t size) {
  // A request for 200 gives "large" (256), 256 gives the same, and 1025 gives none, which turns
  // the shared cache off for that request.
  for (const Flavor& flavor : kFlavors) {
    if (size <= flavor.size) return flavor;
  }
  return std::nullopt;
}

struct Unref {
  void operator()(void* p) const { g_object_unref(p); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, Unref>;

// Frees the error, so the caller must not use it afterwards.
std::string message_of(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// The file as the cache names it: its canonical path, URI and modification time.
struct Source {
  fs::path path;
  // Hashed for the cache file's name and compared with the text stored in the image.
  std::string uri;
  int64_t mtime = 0;
  uint64_t size = 0;
};

Result<Source> describe(const std::string& file) {
  std::error_code error;
  fs::path canonical = fs::canonical(file, error);
  // A path that can't be resolved is only made absolute and tidied; the stat below then decides
  // whether the file is usable.
  if (error) canonical = fs::absolute(file, error).lexically_normal();
  struct stat metadata;
  if (stat(canonical.c_str(), &metadata) != 0) {
    return fail("No thumbnail available: {}", std::strerror(errno));
  }
  GText uri{g_filename_to_uri(canonical.c_str(), nullptr, nullptr)};
  if (!uri) return fail("No thumbnail available: {} has no URI", canonical.string());
  // st_mtime is in whole seconds, the form in which the cache's text is compared.
  return Source{canonical, uri.get(), static_cast<int64_t>(metadata.st_mtime),
                static_cast<uint64_t>(metadata.st_size)};
}

std::optional<fs::path> shared_cache_file(const Source& source, const Flavor& flavor) {
  fs::path root;
  // A relative XDG_CACHE_HOME is ignored in favour of HOME. With "/c" and the 256 size the result
  // is /c/thumbnails/large/<md5>.png; with neither variable there is no cache file, and the
  // thumbnail is made without sharing.
  if (auto cache = env_value("XDG_CACHE_HOME"); cache && fs::path(*cache).is_absolute()) {
    root = *cache;
  } else if (auto home = env_value("HOME")) {
    root = fs::path(*home) / ".cache";
  } else {
    return std::nullopt;
  }
  GText digest{g_compute_checksum_for_string(G_CHECKSUM_MD5, source.uri.c_str(), -1)};
  return root / "thumbnails" / flavor.folder / (std::string(digest.get()) + ".png");
}

// The image at `path`, refused before decoding when it has more pixels than a thumbnail may.
Result<Pixbuf> load_image(const fs::path& path) {
  int width = 0;
  int height = 0;
  // Reads the dimensions without decoding the pixels.
  if (!gdk_pixbuf_get_file_info(path.c_str(), &width, &height)) {
    return fail("No thumbnail available: the thumbnailer wrote no image");
  }
  constexpr uint64_t kMostPixels = uint64_t{kLargestThumbnail} * kLargestThumbnail;
  // The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass. The limit
  // is on the total, so a long, narrow image may have an edge above kLargestThumbnail.
  if (width <= 0 || height <= 0 || uint64_t(width) * uint64_t(height) > kMostPixels) {
    return fail("Invalid bitmap dimensions");
  }
  GError* error = nullptr;
  Pixbuf image(gdk_pixbuf_new_from_file(path.c_str(), &error));
  if (!image) return fail("No thumbnail available: {}", message_of(error));
  return image;
}

// A missing text reads as empty, which can't equal a URI or a time and so makes the image out of
// date.
std::string option(GdkPixbuf* image, const char* key) {
  const char* value = gdk_pixbuf_get_option(image, key);
  return value ? value : "";
}

bool is_current(GdkPixbuf* image, const Source& source) {
  if (option(image, "tEXt::Thumb::URI") != source.uri) return false;
  if (option(image, "tEXt::Thumb::MTime") != std::to_string(source.mtime)) return false;
  const std::string size = option(image, "tEXt::Thumb::Size");
  // The size text is optional. Where present, it also catches a change of length within the same
  // second, which the time alone would miss.
  return size.empty() || size == std::to_string(source.size);
}

// Writes the PNG beside `target` under a name of its own and renames it into place, so that a
// reader never finds half a file.
Status save_png(GdkPixbuf* image, const fs::path& target, char** keys, char** values, mode_t mode) {
  // Staying in the target's folder keeps the rename on one file system, where it replaces the
  // target in one step.
  std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX"));
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return fail("Failed to encode PNG: {}", std::strerror(errno));
  // mkstemp creates the file for the owner alone; fchmod sets the requested mode whatever the
  // umask is. The image is then written by name, so the descriptor can be closed.
  fchmod(fd, mode);
  close(fd);
  GError* error = nullptr;
  if (!gdk_pixbuf_savev(image, temporary.c_str(), "png", keys, values, &error)) {
    unlink(temporary.c_str());
    return fail("Failed to encode PNG: {}", message_of(error));
  }
  if (rename(temporary.c_str(), target.c_str()) != 0) {
    // unlink may overwrite errno, so the rename's code is kept for the message.
    const int saved = errno;
    unlink(temporary.c_str());
    return fail("Failed to encode PNG: {}", std::strerror(saved));
  }
  return {};
}

Status save_rgba(GdkPixbuf* image, const fs::path& target) {
  // Makes a copy with an alpha channel; FALSE means that no colour is turned transparent.
  Pixbuf rgba(gdk_pixbuf_add_alpha(image, FALSE, 0, 0, 0));
  if (!rgba) return fail("Invalid bitmap dimensions");
  // One empty, null-terminated list serves as both keys and values: the target gets no metadata.
  char* none[] = {nullptr};
  return save_png(rgba.get(), target, none, none, 0644);
}

// Stores a new thumbnail in the shared cache; a failure costs only the sharing.
void share(GdkPixbuf* image, const Source& source, const fs::path& cache_file) {
  std::error_code error;
  fs::create_directories(cache_file.parent_path(), error);
  if (error) {
    spdlog::warn("thumbnail cache {} cannot be created: {}", cache_file.parent_path().string(),
                 error.message());
    return;
  }
  // Both the thumbnails folder and the size folder are limited to their owner. A failure here is
  // ignored and the image is still stored.
  fs::permissions(cache_file.parent_path().parent_path(), fs::perms::owner_all, error);
  fs::permissions(cache_file.parent_path(), fs::perms::owner_all, error);
  std::string mtime = std::to_string(source.mtime);
  std::string size = std::to_string(source.size);
  char uri_key[] = "tEXt::Thumb::URI", mtime_key[] = "tEXt::Thumb::MTime",
       size_key[] = "tEXt::Thumb::Size", software_key[] = "tEXt::Software";
  std::string uri = source.uri;
  char software[] = "Kendrivel";
  // Keys and values pair up by position and end in null. They point into the locals above, which
  // must live until save_png returns.
  char* keys[] = {uri_key, mtime_key, size_key, software_key, nullptr};
  char* values[] = {uri.data(), mtime.data(), size.data(), software, nullptr};
  if (auto saved = save_png(image, cache_file, keys, values, 0600); !saved) {
    spdlog::warn("thumbnail cache {}: {}", cache_file.string(), saved.error().message());
  }
}

// A private folder for one thumbnailer run, removed with everything in it.
class RunFolder {
 public:
  static Result<RunFolder> create() {
    ASSIGN_OR_RETURN(auto temp, private_temp_dir(), "No thumbnail available");
    std::string pattern = (temp / "thumbnail-XXXXXX").string();
    // mkdtemp replaces the X's in `pattern` and creates the folder for the owner alone.
    if (!mkdtemp(pattern.data())) {
      return fail("No thumbnail available: {}", std::strerror(errno));
    }
    return RunFolder(pattern);
  }
  // The emptied path tells the source's destructor to remove nothing; otherwise the folder would
  // vanish while the new owner uses it.
  RunFolder(RunFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ~RunFolder() {
    std::error_code error;
    if (!path_.empty()) fs::remove_all(path_, error);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit RunFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

}  // namespace

// Tries the shared cache first, then runs a thumbnailer, shares its image and writes the RGBA copy
// to `target`. No step here scales the image, so it may be larger than `size`.
Status write_shell_thumbnail(const std::string& file, const fs::path& target, uint32_t size,
                             std::chrono::milliseconds timeout) {
  ASSIGN_OR_RETURN(auto source, describe(file));
  const std::optional<Flavor> flavor = flavor_for(size);
  const std::optional<fs::path> cache_file =
      flavor ? shared_cache_file(source, *flavor) : std::nullopt;
  if (cache_file) {
    std::error_code error;
    if (fs::is_regular_file(*cache_file, error)) {
      // A cached image that can't be loaded or is out of date isn't an error: a new one is made
      // below and replaces it.
      if (auto cached = load_image(*cache_file); cached && is_current(cached->get(), source)) {
        return save_rgba(cached->get(), target);
      }
    }
  }

  const std::string mime = mime_type_of(source.path);
  const auto thumbnailer = find_thumbnailer(mime);
  if (!thumbnailer) return fail("No thumbnail available: no thumbnailer for {}", mime);
  ASSIGN_OR_RETURN(auto folder, RunFolder::create());
  const fs::path output = folder.path() / "thumbnail.png";
  // The full size of the cache folder is requested, not the caller's: 200 asks for 256, so the
  // shared image also serves later requests up to 256.
  const uint32_t asked = flavor ? flavor->size : std::min(size, kLargestThumbnail);
  RETURN_IF_ERROR(run_thumbnailer(*thumbnailer, source.path, output, asked, timeout),
                  "No thumbnail available");
  // `folder` must still be alive here, since its destructor deletes the output.
  ASSIGN_OR_RETURN(auto image, load_image(output));
  if (cache_file) share(image.get(), source, *cache_file);
  return save_rgba(image.get(), target);
}

}  // namespace kendrivel::platform
