// A staging folder of one transfer in Kendrivel's private temporary folder: private to this user
// and unique to the transfer, removed with everything in it when the transfer has settled, on
// every path. One left behind by a process that ended is removed by the next transfer.
#pragma once

#include <filesystem>
#include <string_view>
#include <utility>

#include "util/result.h"

namespace kendrivel::operations {

class StagingFolder {
 public:
  // `purpose` names the transfer in the failure text: "Failed to create <purpose>: <cause>".
  static Result<StagingFolder> make(std::string_view purpose);
  StagingFolder(StagingFolder&& other) noexcept : root_(std::exchange(other.root_, {})) {}
  StagingFolder& operator=(StagingFolder&&) = delete;
  ~StagingFolder();
  const std::filesystem::path& root() const { return root_; }

 private:
  explicit StagingFolder(std::filesystem::path root) : root_(std::move(root)) {}
  std::filesystem::path root_;
};

// A temporary file of one transfer, removed when the scope ends whatever happened; an empty
// path holds nothing.
struct TemporaryFile {
  std::filesystem::path path;
  TemporaryFile() = default;
  explicit TemporaryFile(std::filesystem::path file) : path(std::move(file)) {}
  TemporaryFile(TemporaryFile&& other) noexcept : path(std::exchange(other.path, {})) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();
};

}  // namespace kendrivel::operations
