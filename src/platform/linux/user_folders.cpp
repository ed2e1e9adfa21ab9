// XDG user directories (freedesktop xdg-user-dirs): lines XDG_<NAME>_DIR="$HOME/sub" or
// XDG_<NAME>_DIR="/absolute" in user-dirs.dirs, read afresh on every call.
#include "platform/user_folders.h"

#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "platform/app_dirs.h"
#include "platform/process_restart.h"
#include "util/env.h"

namespace kendrivel::platform {
namespace {

// Pairs the variable looked up in the file with the folder name used for the fallback and in error
// messages.
struct FolderNames {
  const char* key;      // the variable of user-dirs.dirs
  const char* english;  // the folder xdg-user-dirs makes by default
};

FolderNames names_of(UserFolder folder) {
  switch (folder) {
    case UserFolder::kDesktop:
      return {"XDG_DESKTOP_DIR", "Desktop"};
    case UserFolder::kDocuments:
      return {"XDG_DOCUMENTS_DIR", "Documents"};
    case UserFolder::kDownloads:
      return {"XDG_DOWNLOAD_DIR", "Downloads"};
  }
  // Reached only by a value outside the enumerators, since each of them returns inside the switch.
  return {"", ""};
}

// The value of `key` in the file, with "$HOME" expanded; nullopt when absent or malformed.
std::optional<std::filesystem::path> configured(const std::filesystem::path& file, std::string_view key,
                                                const std::filesystem::path& home) {
  std::ifstream in(file);
  std::string line;
  std::optional<std::filesystem::path> found;
  // Reads on to the end of the file, so the last well-formed line for the key wins and a malformed
  // later one leaves the earlier value. A file that cannot be opened yields no lines and so
  // nullopt.
  while (std::getline(in, line)) {
    // The shortest accepted line is the key, "=" and two quotes; the length test also keeps the
    // index key.size() in range.
    if (!line.starts_with(key) || line.size() < key.size() + 3 || line[key.size()] != '=') continue;
    std::string_view value = std::string_view(line).substr(key.size() + 1);
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    if (value.starts_with("$HOME")) {
      std::string_view rest = value.substr(5);
      // "$HOMEWORK/x" leaves "WORK/x" after the five characters of "$HOME", so it is not taken for
      // a path under home.
      if (!rest.empty() && rest.front() != '/') continue;
      while (rest.starts_with("/")) rest.remove_prefix(1);
      // The slashes had to go first, because appending an absolute path would replace home:
      // "$HOME/Music" gives home / "Music", and "$HOME/" gives home itself.
      found = rest.empty() ? home : home / std::string(rest);
    } else if (value.starts_with("/")) {
      found = std::filesystem::path(std::string(value));
    }
  }
  return found;
}

}  // namespace

Result<std::filesystem::path> user_folder(UserFolder folder) {
  const FolderNames names = names_of(folder);
  auto home_text = env_value("HOME");
  if (!home_text) return fail(ErrorCode::kNotFound, "Failed to find the {} folder: HOME is not set", names.english);
  const std::filesystem::path home(*home_text);
  const std::filesystem::path config = user_config_dir().value_or(home / ".config");
  if (auto path = configured(config / "user-dirs.dirs", names.key, home)) {
    // An entry equal to home ends the search here; the English folder is not tried.
    if (path->lexically_normal() == home.lexically_normal()) {
      return fail(ErrorCode::kNotFound, "The {} folder is turned off", names.english);
    }
    // The configured path is returned without a check that it exists, unlike the fallback below.
    return *path;
  }
  std::error_code error;
  if (std::filesystem::is_directory(home / names.english, error)) return home / names.english;
  return fail(ErrorCode::kNotFound, "No {} folder", names.english);
}

Result<std::filesystem::path> resource_folder() {
  auto executable = running_executable();
  if (!executable) return executable;
  return executable->parent_path();
}

}  // namespace kendrivel::platform
