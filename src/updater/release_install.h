// Putting a verified release in place of the running copy: the archive is unpacked into a private
// folder beside the executable and the new executable renamed over the old one, so that the
// installation is the old copy or the new one at every moment, never a mixture.
#pragma once

#include <filesystem>

#include "util/result.h"

namespace kendrivel::updater {

// An executable under /usr belongs to the system's package manager, which updates it.
bool is_package_managed(const std::filesystem::path& executable);

// The staging folder of one installation, beside the executable; removed with everything in it
// when the object ends.
class StagingFolder {
 public:
  static Result<StagingFolder> beside(const std::filesystem::path& executable);
  StagingFolder(StagingFolder&& other) noexcept;
  StagingFolder& operator=(StagingFolder&&) = delete;
  ~StagingFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit StagingFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Unpacks the application from a tar archive (compressed or not) into the staging folder and
// answers the unpacked executable. The archive holds exactly one regular file, named as the
// running executable (at the top, "./" allowed); anything else (links, devices, other paths)
// is refused with kDataLoss before a byte is written.
Result<std::filesystem::path> unpack_application(const std::filesystem::path& archive,
                                                 const StagingFolder& staging,
                                                 const std::filesystem::path& executable);

// Renames the unpacked executable over the running one (one rename(2), flushed).
Status switch_executable(const std::filesystem::path& unpacked,
                         const std::filesystem::path& executable);

}  // namespace kendrivel::updater
