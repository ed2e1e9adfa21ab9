// The endpoint file "mcp-endpoint.json": how a running MCP server tells local clients its port
// and access token. Written private (0600, in a 0700 folder, renamed into place), read back by the
// --mcp bridge, and removed only by the process it names or once that process has ended.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace kendrivel::mcp {

inline constexpr const char* kEndpointFileName = "mcp-endpoint.json";

struct EndpointInfo {
  uint16_t port = 0;
  std::string token;  // 64 lower-case hexadecimal characters
  uint32_t pid = 0;
  std::string version;
};

std::filesystem::path endpoint_file_path(const std::filesystem::path& data_dir);

// 32 bytes from the operating system's random source, as lower-case hexadecimal.
std::string new_endpoint_token();

// The six-line layout: two-space indent, keys port, token, pid, version, no final line break.
std::string endpoint_file_text(const EndpointInfo& info);
// Any member order and white space; other members ignored. A missing, repeated or mistyped
// member, or a port outside 0..65535, is malformed.
Result<EndpointInfo> parse_endpoint_info(std::string_view text);

// Creates or replaces the file atomically: a 0600 temporary file in the same folder, renamed
// over the old one. The folder must exist; it is made private (0700) when it is the user's own.
Status write_endpoint_file(const std::filesystem::path& file, const EndpointInfo& info);

// Deletes the file unless it names another process that is still alive; failures are logged.
void remove_endpoint_file(const std::filesystem::path& file);

bool is_process_alive(uint32_t pid);
uint32_t current_process_id();

}  // namespace kendrivel::mcp
