// Test helpers: a temporary folder removed at the end of its scope, and a scoped environment
// variable.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kendrivel::testing {

class TempDir {
 public:
  TempDir();
  // A folder under another base, such as /dev/shm for a second volume.
  explicit TempDir(const std::filesystem::path& base);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets (or unsets, with nullopt) an environment variable and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Writes text to a file, creating its parent folders.
void write_file(const std::filesystem::path& path, const std::string& text);

// The whole file as bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace kendrivel::testing
