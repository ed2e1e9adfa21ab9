/*
 * Creates folders, files and links below an open root descriptor, resolving each path one
 * component at a time from there. Member paths are first reduced by enclosed_components, whose
 * result is never empty, as the later use of back() requires. open_parent then walks to the folder
 * of the last component, where a file or link is made under a temporary name and renamed to its
 * final one. File contents go through OutputFile, which must be committed after the last write,
 * because its destructor unlinks a temporary that is still pending.
 */
#include "indexer/extract_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/system_error.h"
#include "util/expected_macros.h"

namespace kendrivel::indexer {
namespace {

std::string joined(const PathComponents& path) { return fmt::format("{}", fmt::join(path, "/")); }

// A failure of the system to write what path names, naming it: one member that cannot be
// written must not pass for a failure of the whole archive.
Error write_error(const PathComponents& path, int error_number) {
  return archive_io_error(platform::system_error(error_number)
                              .context(fmt::format("'{}' is not extracted", joined(path))));
}

Error folder_error(const PathComponents& path, int error_number) {
  // A link on the way would lead outside the destination: the archive's doing.
  if (error_number == ELOOP) {
    return archive_corrupted(
        fmt::format("'{}' is not extracted: a folder on its path is a link", joined(path)));
  }
  return write_error(path, error_number);
}

// The seed is drawn once per process and the counter never repeats a value in it, so with seed
// 0x1a2b the third call gives ".kendrivel-part-1a2b-2". Two processes could still draw the same
// seed; with_temp_name handles that by trying again.
std::string temp_name() {
  static std::atomic<uint64_t> counter = 0;
  static const uint64_t seed = std::random_device{}();
  return fmt::format(".kendrivel-part-{:x}-{:x}", seed, counter.fetch_add(1));
}

// Creates something for path under a fresh private name; the caller renames it into place. The
// error is that of the failed creation's errno.
template <typename Create>
Result<std::string> with_temp_name(const PathComponents& path, Create&& create) {
  // Only EEXIST leads to another name; any other errno ends the loop. The callback must therefore
  // return straight after its failing call, with errno untouched.
  for (;;) {
    std::string name = temp_name();
    if (create(name)) return name;
    if (errno != EEXIST) return std::unexpected(write_error(path, errno));
  }
}

Result<void> rename_into_place(int folder, const std::string& temp, const PathComponents& path) {
  if (renameat(folder, temp.c_str(), folder, path.back().c_str()) != 0) {
    // Saved first, because unlinkat may overwrite errno with its own failure.
    int error_number = errno;
    unlinkat(folder, temp.c_str(), 0);
    return std::unexpected(write_error(path, error_number));
  }
  return {};
}

}  // namespace

std::optional<PathComponents> enclosed_components(std::string_view member_path, bool strip_root) {
  if (member_path.find('\0') != std::string_view::npos) return std::nullopt;
  if (!member_path.empty() && member_path.front() == '/') {
    if (!strip_root) return std::nullopt;
    while (!member_path.empty() && member_path.front() == '/') member_path.remove_prefix(1);
  }
  PathComponents components;
  size_t start = 0;
  // The bound includes size() so that the text after the last slash is looked at even when it is
  // empty. "./a//b/" splits into ".", "a", "", "b" and "", of which "a" and "b" are kept.
  while (start <= member_path.size()) {
    size_t slash = member_path.find('/', start);
    if (slash == std::string_view::npos) slash = member_path.size();
    std::string_view component = member_path.substr(start, slash - start);
    // Refused wherever it stands, even in "a/../b", so no later step has to resolve one.
    if (component == "..") return std::nullopt;
    if (!component.empty() && component != ".") components.emplace_back(component);
    start = slash + 1;
  }
  if (components.empty()) return std::nullopt;
  return components;
}

// Removes the temporary of a file that was never committed. The folder check covers an object
// whose descriptor has been moved away, and commit clears the name so that a finished file is left
// alone.
OutputFile::~OutputFile() {
  if (folder_.valid() && !temp_name_.empty()) unlinkat(folder_.get(), temp_name_.c_str(), 0);
}

Result<void> OutputFile::write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(file_.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(write_error(path_, errno));
    }
    // A write may take only part of the data; the loop goes on with the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<void> OutputFile::commit(std::optional<int64_t> modified_at) {
  if (modified_at) {
    // Set after the last write, since another write would move the modification time again. Access
    // time gets the same whole-second value.
    struct timespec times[2] = {{*modified_at, 0}, {*modified_at, 0}};
    if (futimens(file_.get(), times) != 0) return std::unexpected(write_error(path_, errno));
  }
  // release() gives up ownership first, so the descriptor is not closed a second time by its
  // owner. Some file systems report a delayed write error only here; the name is still set then,
  // and the destructor removes the temporary.
  if (close(file_.release()) != 0) return std::unexpected(write_error(path_, errno));
  auto renamed = rename_into_place(folder_.get(), temp_name_, path_);
  // Cleared on failure too, because rename_into_place has already unlinked the temporary.
  temp_name_.clear();
  return renamed;
}

Result<ExtractTree> ExtractTree::open(const std::filesystem::path& destination) {
  std::error_code ec;
  std::filesystem::create_directories(destination, ec);
  if (ec) {
    return std::unexpected(archive_io_error(platform::system_error(ec.value(), ec.message())));
  }
  // The destination itself may be a link, as O_NOFOLLOW is left out here; it applies to the
  // components below the root.
  UniqueFd root(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return std::unexpected(archive_io_error_of_errno(errno));
  return ExtractTree(std::move(root), 0755, 0644);
}

Result<ExtractTree> ExtractTree::open_private(const std::filesystem::path& private_dir,
                                              const PathComponents& below) {
  UniqueFd folder(::open(private_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) return std::unexpected(archive_io_error_of_errno(errno));
  ExtractTree tree(std::move(folder), 0700, 0600);
  PathComponents path = below;
  // With below = {"a", "b"} the path becomes {"a", "b", ""}, so both "a" and "b" are made and
  // opened.
  path.emplace_back();  // open_parent walks every component but the last
  ASSIGN_OR_RETURN(auto opened, tree.open_parent(path, true));
  // From here on the tree's paths start at the deepest folder, no longer at private_dir.
  tree.root_ = std::move(opened);
  return tree;
}

Result<UniqueFd> ExtractTree::open_parent(const PathComponents& path, bool create) const {
  // A duplicate, so the loop can replace and close its folder at each step while root_ stays open.
  // A path of one component returns this duplicate.
  UniqueFd folder(fcntl(root_.get(), F_DUPFD_CLOEXEC, 0));
  if (!folder.valid()) return std::unexpected(archive_io_error_of_errno(errno));
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    // EEXIST says only that the name is taken, perhaps by a file or a link; the openat below
    // decides whether it is a folder.
    if (create && mkdirat(folder.get(), path[i].c_str(), folder_mode_) != 0 && errno != EEXIST) {
      return std::unexpected(folder_error(path, errno));
    }
    UniqueFd next(
        openat(folder.get(), path[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) {
      // With O_DIRECTORY set, a link may be refused as ENOTDIR instead of ELOOP. The entry itself
      // is examined so that folder_error can tell a link from other failures.
      int error_number = errno;
      struct stat metadata;
      if (fstatat(folder.get(), path[i].c_str(), &metadata, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(metadata.st_mode)) {
        error_number = ELOOP;
      }
      return std::unexpected(folder_error(path, error_number));
    }
    folder = std::move(next);
  }
  return folder;
}

Result<void> ExtractTree::make_folder(const PathComponents& path) {
  ASSIGN_OR_RETURN(auto parent, open_parent(path, true));
  if (mkdirat(parent.get(), path.back().c_str(), folder_mode_) != 0 && errno != EEXIST) {
    return std::unexpected(folder_error(path, errno));
  }
  // An existing folder is accepted, but EEXIST also covers files and links, so the entry is
  // checked without following it.
  struct stat metadata;
  if (fstatat(parent.get(), path.back().c_str(), &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(write_error(path, errno));
  }
  if (S_ISLNK(metadata.st_mode)) return std::unexpected(folder_error(path, ELOOP));
  if (!S_ISDIR(metadata.st_mode)) return std::unexpected(write_error(path, EEXIST));
  return {};
}

Result<OutputFile> ExtractTree::create_file(const PathComponents& path) {
  ASSIGN_OR_RETURN(auto parent, open_parent(path, true));
  int fd = -1;
  auto name = with_temp_name(path, [&](const std::string& candidate) {
    // O_EXCL makes a taken name fail with EEXIST, which asks for the next candidate.
    fd = openat(parent.get(), candidate.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file_mode_);
    return fd >= 0;
  });
  if (!name) return std::unexpected(std::move(name.error()));
  // The open parent goes along, so commit renames within the very folder where the temporary was
  // created.
  return OutputFile(std::move(parent), UniqueFd(fd), std::move(*name), path);
}

// The target is stored as given, neither resolved nor checked. A later member whose path leads
// through this link is refused by open_parent.
Result<void> ExtractTree::make_symlink(const PathComponents& path, const std::string& target) {
  auto parent = open_parent(path, true);
  if (!parent) return std::unexpected(parent.error());
  auto name = with_temp_name(path, [&](const std::string& candidate) {
    return symlinkat(target.c_str(), parent->get(), candidate.c_str()) == 0;
  });
  if (!name) return std::unexpected(std::move(name.error()));
  return rename_into_place(parent->get(), *name, path);
}

Result<void> ExtractTree::make_hard_link(const PathComponents& path, const PathComponents& target) {
  // Opened without creating anything: a target whose folder is absent must not leave new folders
  // behind.
  auto target_parent = open_parent(target, false);
  if (!target_parent) return std::unexpected(target_parent.error());
  auto parent = open_parent(path, true);
  if (!parent) return std::unexpected(parent.error());
  auto name = with_temp_name(path, [&](const std::string& candidate) {
    return linkat(target_parent->get(), target.back().c_str(), parent->get(), candidate.c_str(),
                  0) == 0;
  });
  // A target missing from its folder shows up only when linkat fails. It is reported as the
  // archive's error, not as a failure to write.
  if (!name && name.error().code() == ErrorCode::kNotFound) {
    return std::unexpected(archive_corrupted(fmt::format(
        "'{}' links to '{}', which is not in the archive", joined(path), joined(target))));
  }
  if (!name) return std::unexpected(std::move(name.error()));
  return rename_into_place(parent->get(), *name, path);
}

}  // namespace kendrivel::indexer
