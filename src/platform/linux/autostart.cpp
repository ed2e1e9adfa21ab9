#include "platform/autostart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string_view>

#include <fmt/format.h>

#include "platform/app_dirs.h"
#include "platform/system_error.h"
#include "util/expected_macros.h"

namespace kendrivel::platform {

// The template of resources/com.kendrivel.desktop.in, built in (desktop_entry_template.cpp).
extern const char* const kDesktopEntryTemplate;

namespace {

constexpr std::string_view kExecPlaceholder = "@EXEC@";

// The executable as one argument of an Exec key: quoted, with the characters that freedesktop.org's
// Desktop Entry format reserves inside quotes escaped, and then escaped again as a string value
// (backslashes doubled), "%" doubled so that it is no field code.
std::string exec_argument(const std::filesystem::path& executable) {
  std::string quoted = "\"";
  for (char c : executable.string()) {
    if (c == '\\') {
      quoted += "\\\\\\\\";  // escaped inside the quotes, then as a string value
      continue;
    }
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

Result<std::filesystem::path> entry_path() {
  ASSIGN_OR_RETURN(auto config, user_config_dir());
  return config / "autostart" / (std::string(kAppIdentifier) + ".desktop");
}

}  // namespace

std::string desktop_entry(const std::filesystem::path& executable) {
  std::string entry = kDesktopEntryTemplate;
  entry.replace(entry.find(kExecPlaceholder), kExecPlaceholder.size(), exec_argument(executable));
  return entry;
}

Result<bool> autostart_enabled() {
  ASSIGN_OR_RETURN(auto path, entry_path());
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line == "Hidden=true") return false;
  }
  return true;
}

Status enable_autostart(const std::filesystem::path& executable) {
  // A line of the entry holds no control character, and a path that has one cannot be quoted.
  for (unsigned char c : executable.string()) {
    if (c < 0x20 || c == 0x7f) {
      return fail(ErrorCode::kInvalidArgument,
                  "Cannot start {} at login: its path has a control character",
                  executable.string());
    }
  }
  ASSIGN_OR_RETURN(auto path, entry_path());
  const auto write_failed = [&path](int error_number) {
    return std::unexpected(system_error(
        error_number,
        fmt::format("Failed to write {}: {}", path.string(), std::strerror(error_number))));
  };
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail("Failed to create {}: {}", path.parent_path().string(), ec.message());
  const std::filesystem::path temporary = path.string() + ".new";
  std::filesystem::remove(temporary, ec);
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return write_failed(errno);
  const std::string entry = desktop_entry(executable);
  const bool written =
      ::write(fd, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size());
  int error_number = written ? 0 : errno;
  if (::close(fd) != 0 && written) error_number = errno;
  if (error_number == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) error_number = errno;
  if (error_number != 0) {
    std::filesystem::remove(temporary, ec);
    return write_failed(error_number);
  }
  return {};
}

Status disable_autostart() {
  ASSIGN_OR_RETURN(auto path, entry_path());
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) return fail("Failed to remove {}: {}", path.string(), ec.message());
  return {};
}

}  // namespace kendrivel::platform
