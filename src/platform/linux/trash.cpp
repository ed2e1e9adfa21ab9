#include "platform/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "platform/app_dirs.h"
#include "platform/file_system.h"
#include "util/expected_macros.h"
#include "util/unique_fd.h"

namespace kendrivel::platform {
namespace {

namespace fs = std::filesystem;

std::string errno_text() { return std::strerror(errno); }

// A folder of ours, made when missing: mode 0700, owned by this user, not a link.
Status ensure_private_folder(const fs::path& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("cannot create {}: {}", path.string(), errno_text());
  }
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return fail("cannot read {}: {}", path.string(), errno_text());
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    return fail("{} is not a trash folder of this user", path.string());
  }
  return {};
}

Status ensure_trash_layout(const fs::path& trash) {
  for (const auto& folder : {trash, trash / "files", trash / "info"}) {
    if (auto made = ensure_private_folder(folder); !made) return made;
  }
  return {};
}

// The highest folder above the path that is still on its volume: the volume's top folder.
fs::path volume_top(const fs::path& folder, uint64_t device) {
  fs::path top = folder;
  while (top.has_relative_path()) {
    auto parent = top.parent_path();
    auto info = entry_info(parent, Links::kNoFollow);
    if (!info || info->device != device) break;
    top = parent;
  }
  return top;
}

Result<fs::path> home_trash() {
  ASSIGN_OR_RETURN(auto data, app_data_dir());
  return data.parent_path() / "Trash";
}

// $topdir/.Trash/$uid when the administrator made a shared trash (a real folder with the sticky
// bit), else $topdir/.Trash-$uid.
Result<fs::path> volume_trash(const fs::path& top) {
  const auto uid = std::to_string(geteuid());
  struct stat shared;
  const fs::path shared_path = top / ".Trash";
  if (lstat(shared_path.c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) &&
      (shared.st_mode & S_ISVTX) != 0) {
    const fs::path mine = shared_path / uid;
    if (ensure_trash_layout(mine)) return mine;
  }
  const fs::path own = top / (".Trash-" + uid);
  RETURN_IF_ERROR(ensure_trash_layout(own));
  return own;
}

// Percent-encodes every byte except the unreserved characters and "/", as the info file's Path
// key asks.
std::string encode_path(std::string_view path) {
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::strchr("-_.~/", c) != nullptr) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string local_time_now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

// Claims a free name in info/ by creating its info file exclusively, which is how trash users
// keep from overwriting each other's entries.
Result<std::string> claim_trash_name(const fs::path& trash, const std::string& name,
                                     const std::string& info_text) {
  for (int attempt = 1; attempt < 10000; ++attempt) {
    const std::string candidate = attempt == 1 ? name : fmt::format("{}.{}", name, attempt);
    const fs::path info = trash / "info" / (candidate + ".trashinfo");
    UniqueFd fd(open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return fail("cannot write {}: {}", info.string(), errno_text());
    }
    if (entry_exists(trash / "files" / candidate)) {
      unlink(info.c_str());
      continue;
    }
    // Not synced to disk, as the desktop's trash tools do not: a crash can at worst leave a
    // trashed entry with an empty info file, and the entry itself is kept either way.
    if (write(fd.get(), info_text.data(), info_text.size()) !=
        static_cast<ssize_t>(info_text.size())) {
      std::string cause = errno_text();
      unlink(info.c_str());
      return fail("cannot write {}: {}", info.string(), cause);
    }
    return candidate;
  }
  return fail("no free name for {} in {}", name, trash.string());
}

// The entry's absolute path with its folder resolved (the entry itself may be a link).
Result<fs::path> absolute_location(const fs::path& path) {
  auto name = path.filename();
  if (name.empty() || name == "." || name == "..") return fail("{} names no entry", path.string());
  auto folder = canonical_path(path.has_parent_path() ? path.parent_path() : fs::path("."));
  if (!folder) return fail("cannot resolve {}: {}", path.parent_path().string(), errno_text());
  return *folder / name;
}

struct TrashPlace {
  fs::path folder;
  std::optional<fs::path> volume_top;  // set for the trash of a volume other than home's
};

Result<TrashPlace> locate_trash(const fs::path& location) {
  ASSIGN_OR_RETURN(auto entry, entry_info(location, Links::kNoFollow));
  ASSIGN_OR_RETURN(auto home, home_trash());
  if (make_folders(home.parent_path())) {
    auto home_info = entry_info(home.parent_path(), Links::kFollow);
    if (home_info && home_info->device == entry.device) {
      RETURN_IF_ERROR(ensure_trash_layout(home));
      return TrashPlace{home, std::nullopt};
    }
  }
  const fs::path top = volume_top(location.parent_path(), entry.device);
  ASSIGN_OR_RETURN(auto folder, volume_trash(top));
  return TrashPlace{folder, top};
}

}  // namespace

Result<fs::path> trash_folder_for(const fs::path& path) {
  ASSIGN_OR_RETURN(auto location, absolute_location(path));
  ASSIGN_OR_RETURN(auto place, locate_trash(location));
  return place.folder;
}

Status move_to_system_trash(const fs::path& path) {
  ASSIGN_OR_RETURN(auto location, absolute_location(path));
  ASSIGN_OR_RETURN(auto place, locate_trash(location));
  // A volume's own trash keeps the path relative to the volume's top folder.
  const std::string shown = place.volume_top
                                ? location.lexically_relative(*place.volume_top).string()
                                : location.string();
  const std::string info_text =
      fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", encode_path(shown), local_time_now());
  const fs::path& trash = place.folder;
  ASSIGN_OR_RETURN(auto name, claim_trash_name(trash, location.filename().string(), info_text));
  if (auto moved = rename_no_replace(location, trash / "files" / name); !moved) {
    unlink((trash / "info" / (name + ".trashinfo")).c_str());
    return std::unexpected(moved.error());
  }
  return {};
}

}  // namespace kendrivel::platform
