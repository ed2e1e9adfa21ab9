// The system's error numbers as error codes, through the mapping and through real file-system
// calls on a temporary folder.
#include "platform/system_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/file_system.h"
#include "support/temp_dir.h"

namespace kendrivel::platform {
namespace {

// Drops the value of a result and keeps its error, so that calls returning different types fit the
// one Status field of the case table.
template <typename T>
Status status_of(const Result<T>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

TEST(SystemErrorTest, ErrorNumbersMapToErrorCodes) {
  struct Case {
    int error_number;
    ErrorCode code;
  };
  // Several numbers share one code, so the code alone does not tell them apart: EACCES, EPERM and
  // EROFS all become kPermissionDenied. The message keeps the difference, as it is the system's
  // own text for the number.
  const Case cases[] = {
      {ENOENT, ErrorCode::kNotFound},
      {EEXIST, ErrorCode::kAlreadyExists},
      {EACCES, ErrorCode::kPermissionDenied},
      {EPERM, ErrorCode::kPermissionDenied},
      {EROFS, ErrorCode::kPermissionDenied},
      {EINVAL, ErrorCode::kInvalidArgument},
      {ENAMETOOLONG, ErrorCode::kInvalidArgument},
      {ENOTEMPTY, ErrorCode::kFailedPrecondition},
      {ENOTDIR, ErrorCode::kFailedPrecondition},
      {EISDIR, ErrorCode::kFailedPrecondition},
      {EBUSY, ErrorCode::kFailedPrecondition},
      {EAGAIN, ErrorCode::kUnavailable},
      {EINTR, ErrorCode::kUnavailable},
      {ETIMEDOUT, ErrorCode::kDeadlineExceeded},
      {ECANCELED, ErrorCode::kCancelled},
      {EXDEV, ErrorCode::kUnsupported},
      {EOPNOTSUPP, ErrorCode::kUnsupported},
      {EIO, ErrorCode::kInternal},
      {ENOSPC, ErrorCode::kInternal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::strerror(c.error_number));
    EXPECT_EQ(error_code_of_errno(c.error_number), c.code);
    const Error error = system_error(c.error_number);
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.message(), std::strerror(c.error_number));
  }
  // A text given by the caller takes the place of the system's text.
  EXPECT_EQ(system_error(EIO, "short copy").message(), "short copy");
}

TEST(SystemErrorTest, FileSystemCallsFailWithTheCodeOfWhatHappened) {
  testing::TempDir dir;
  const auto file = dir.path() / "file.txt";
  std::ofstream(file) << "x";
  // On Linux /dev/shm is a memory file system of its own, so a rename from the usual temporary
  // folder to it crosses volumes and fails with EXDEV. The case needs the two folders to lie on
  // different file systems.
  testing::TempDir other_volume(std::filesystem::path("/dev/shm"));
  const auto folder = dir.path() / "folder";
  ASSERT_TRUE(make_folder(folder));
  std::ofstream(folder / "inside.txt") << "y";

  struct Case {
    const char* what;
    Status status;
    ErrorCode code;
    const char* message;
  };
  // The calls run here, in the order of the list, while the table is being filled; the loop below
  // only looks at their results. Each is meant to fail and so leaves file.txt, folder and
  // inside.txt in place for the cases after it.
  const Case cases[] = {
      {"missing entry", status_of(entry_info(dir.path() / "missing", Links::kNoFollow)),
       ErrorCode::kNotFound, "No such file or directory"},
      {"folder exists", make_folder(folder), ErrorCode::kAlreadyExists, "File exists"},
      {"no-replace rename onto a file", rename_no_replace(folder / "inside.txt", file),
       ErrorCode::kAlreadyExists, "File exists"},
      {"rename of a missing entry", rename_entry(dir.path() / "missing", folder),
       ErrorCode::kNotFound, "No such file or directory"},
      {"copy of a folder",
       status_of(copy_file_safely(folder, dir.path() / "copy", Existing::kReplace)),
       ErrorCode::kFailedPrecondition, "Is a directory"},
      {"rename to another volume", rename_entry(file, other_volume.path() / "file.txt"),
       ErrorCode::kUnsupported, "Invalid cross-device link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.status);
    EXPECT_EQ(c.status.error().code(), c.code);
    // The expected texts are written out as glibc words them in English, so another C library or a
    // translated locale would not match them.
    EXPECT_EQ(c.status.error().message(), c.message);
  }
}

}  // namespace
}  // namespace kendrivel::platform
