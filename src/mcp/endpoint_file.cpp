/*
 * Publishes a running MCP server's port, token and process id in a small JSON file, and reads and
 * removes that file. write_endpoint_file renders the text, writes it to a temporary file and
 * renames that into place, so a reader finds the old content or the new one, not a part.
 * remove_endpoint_file parses the file back to learn its owner and uses is_process_alive to decide
 * whether it may go; a file that cannot be parsed has no owner and is deleted.
 */
#include "mcp/endpoint_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "util/json_text.h"
#include "util/unique_fd.h"

namespace kendrivel::mcp {
namespace {

Status write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    // write may take fewer bytes than offered, so the loop drops what was written and offers the
    // rest.
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

}  // namespace

std::filesystem::path endpoint_file_path(const std::filesystem::path& data_dir) {
  return data_dir / kEndpointFileName;
}

std::string new_endpoint_token() {
  std::array<unsigned char, 32> bytes{};
  size_t filled = 0;
  // getrandom may be interrupted or deliver less than asked; the loop goes on until all 32 bytes
  // are filled.
  while (filled < bytes.size()) {
    ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // No token without the system's random source: a guessable token would admit anyone.
      spdlog::critical("getrandom failed: {}", std::strerror(errno));
      std::abort();
    }
    filled += static_cast<size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(64);
  for (unsigned char byte : bytes) {
    // High half first: the byte 0x3f becomes "3f", and 32 bytes give 64 characters.
    token.push_back(kHex[byte >> 4]);
    token.push_back(kHex[byte & 0x0f]);
  }
  return token;
}

std::string endpoint_file_text(const EndpointInfo& info) {
  // Doubled braces print as single ones. Token and version go through dump(), which adds the
  // quotes and escapes what JSON requires.
  return fmt::format("{{\n  \"port\": {},\n  \"token\": {},\n  \"pid\": {},\n  \"version\": {}\n}}",
                     info.port, nlohmann::json(info.token).dump(), info.pid,
                     nlohmann::json(info.version).dump());
}

Result<EndpointInfo> parse_endpoint_info(std::string_view text) {
  // A repeated member is refused, so the object is read member by member.
  struct Seen {
    bool port = false, token = false, pid = false, version = false;
  } seen;
  EndpointInfo info;
  std::string problem;
  auto callback = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& value) {
    // Any local program may have written the file: what lies too deep is skipped unbuilt.
    if ((event == nlohmann::json::parse_event_t::object_start ||
         event == nlohmann::json::parse_event_t::array_start) &&
        static_cast<size_t>(depth) >= kMaxJsonDepth) {
      if (problem.empty()) problem = fmt::format("nesting deeper than {} levels", kMaxJsonDepth);
      return false;
    }
    // At depth 1 the key belongs to the outermost object, so a "port" inside a nested object is
    // not counted. Repeats must be caught here, because the finished object holds one value per
    // name.
    if (event == nlohmann::json::parse_event_t::key && depth == 1) {
      const auto& key = value.get_ref<const std::string&>();
      bool* flag = key == "port"      ? &seen.port
                   : key == "token"   ? &seen.token
                   : key == "pid"     ? &seen.pid
                   : key == "version" ? &seen.version
                                      : nullptr;
      if (flag != nullptr && *flag && problem.empty())
        problem = fmt::format("duplicate field `{}`", key);
      if (flag != nullptr) *flag = true;
    }
    return true;
  };
  // With exceptions turned off, a syntax error comes back as a discarded value, tested next.
  nlohmann::json parsed = nlohmann::json::parse(text, callback, false);
  if (parsed.is_discarded()) return fail("invalid JSON");
  if (!problem.empty()) return fail(problem);
  if (!parsed.is_object()) return fail("expected a JSON object");
  for (const char* key : {"port", "token", "pid", "version"}) {
    if (!parsed.contains(key)) return fail("missing field `{}`", key);
  }
  const auto& port = parsed["port"];
  // Negative numbers and fractions are not unsigned, so -1 and 80.0 are refused. The range check
  // makes the narrowing cast further down lossless; pid is handled in the same way.
  if (!port.is_number_unsigned() || port.get<uint64_t>() > 65535) {
    return fail("invalid value for `port`: {}", port.dump());
  }
  const auto& pid = parsed["pid"];
  if (!pid.is_number_unsigned() || pid.get<uint64_t>() > UINT32_MAX) {
    return fail("invalid value for `pid`: {}", pid.dump());
  }
  if (!parsed["token"].is_string()) return fail("invalid type for `token`: expected a string");
  if (!parsed["version"].is_string()) return fail("invalid type for `version`: expected a string");
  info.port = static_cast<uint16_t>(port.get<uint64_t>());
  info.pid = static_cast<uint32_t>(pid.get<uint64_t>());
  info.token = parsed["token"].get<std::string>();
  info.version = parsed["version"].get<std::string>();
  return info;
}

Status write_endpoint_file(const std::filesystem::path& file, const EndpointInfo& info) {
  const std::string text = endpoint_file_text(info);
  const auto folder = file.parent_path();
  // The application data folder does not exist yet when the catalogue lives elsewhere
  // (KENDRIVEL_DATA_DIR): the endpoint file's folder is made here, private from the start.
  std::error_code made;
  std::filesystem::create_directories(folder.parent_path(), made);
  if (made) return fail("Failed to write MCP endpoint file: {}", made.message());
  // Only the parents come from create_directories; the last folder is made by mkdir so that it has
  // mode 0700 from the first moment. An existing one is accepted here and examined below.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("Failed to write MCP endpoint file: {}", std::strerror(errno));
  }
  struct stat folder_stat {};
  // lstat does not follow links, so a symbolic link in the folder's place fails the directory
  // test.
  if (::lstat(folder.c_str(), &folder_stat) != 0) {
    return fail("Failed to write MCP endpoint file: {}", std::strerror(errno));
  }
  if (!S_ISDIR(folder_stat.st_mode) || folder_stat.st_uid != ::geteuid()) {
    return fail("Failed to write MCP endpoint file: {} is not a folder of the current user",
                folder.string());
  }
  // Any bit for group or others triggers the change: 0755 & 077 is 055, while 0700 gives 0 and is
  // left alone.
  if ((folder_stat.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return fail("Failed to write MCP endpoint file: {}", std::strerror(errno));
  }
  // In the same folder, because rename cannot cross file systems. A leftover of the same name is
  // unlinked first, or O_EXCL would make the open fail.
  auto temporary = folder / fmt::format(".{}.{}.tmp", kEndpointFileName, ::getpid());
  ::unlink(temporary.c_str());
  UniqueFd fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail("Failed to write MCP endpoint file: {}", std::strerror(errno));
  auto written = write_all(fd.get(), text);
  // Flushed before the rename, so that a crash does not leave the final name on incomplete
  // content.
  if (written && ::fsync(fd.get()) != 0) written = fail(std::strerror(errno));
  fd.reset();
  if (written && ::rename(temporary.c_str(), file.c_str()) != 0)
    written = fail(std::strerror(errno));
  // After a failure the temporary file is removed and the previous endpoint file is still in
  // place.
  if (!written) {
    ::unlink(temporary.c_str());
    return std::unexpected(written.error().context("Failed to write MCP endpoint file"));
  }
  return {};
}

void remove_endpoint_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (in) {
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // All three conditions must hold to keep the file: it parses, it names another process, and
    // that process is alive.
    if (auto info = parse_endpoint_info(text);
        info && info->pid != current_process_id() && is_process_alive(info->pid)) {
      spdlog::debug("Leaving MCP endpoint file in place: live pid {} owns it", info->pid);
      return;
    }
  }
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    spdlog::warn("Failed to remove MCP endpoint file: {}", std::strerror(errno));
  }
}

bool is_process_alive(uint32_t pid) {
  // To kill, 0 means the caller's own process group, and a larger value would turn negative and
  // address groups too.
  if (pid == 0 || pid > static_cast<uint32_t>(INT32_MAX)) return false;
  // Signal 0 only tests for existence; EPERM means that the process exists but belongs to someone
  // else.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  // A zombie has ended but still answers kill(2); its state in /proc says so.
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string line;
  // Without a readable /proc entry, the answer from kill stands.
  if (!std::getline(stat, line)) return true;
  // The process name stands in parentheses and may itself contain ")", so the last one is used: in
  // "12 (a) b) Z 1" the state is two characters after it.
  auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

uint32_t current_process_id() { return static_cast<uint32_t>(::getpid()); }

}  // namespace kendrivel::mcp
