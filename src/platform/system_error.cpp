/*
 * Turns errno values into Error objects. The overloads of system_error build on each other: the
 * one without a text adds strerror's, and the one with a text pairs it with the code that the
 * switch picks. Numbers that call for the same reaction from a caller share a code.
 */
#include "platform/system_error.h"

#include <cerrno>
#include <cstring>

namespace kendrivel::platform {

ErrorCode error_code_of_errno(int error_number) {
  switch (error_number) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ESRCH:
      return ErrorCode::kNotFound;
    case EEXIST:
      return ErrorCode::kAlreadyExists;
    case EPERM:
    case EACCES:
    case EROFS:
      return ErrorCode::kPermissionDenied;
    case EINVAL:
    case ENAMETOOLONG:
      return ErrorCode::kInvalidArgument;
    case ENOTEMPTY:
    case ENOTDIR:
    case EISDIR:
    case EBUSY:
    case ETXTBSY:
      return ErrorCode::kFailedPrecondition;
    case EAGAIN:
    case EINTR:
    case ENOLCK:
      return ErrorCode::kUnavailable;
    case ETIMEDOUT:
      return ErrorCode::kDeadlineExceeded;
    case ECANCELED:
      return ErrorCode::kCancelled;
    case EXDEV:
    case ENOSYS:
    case EOPNOTSUPP:
      return ErrorCode::kUnsupported;
    default:
      return ErrorCode::kInternal;
  }
}

Error system_error(int error_number) {
  return system_error(error_number, std::strerror(error_number));
}

Error system_error(int error_number, std::string message) {
  return Error(error_code_of_errno(error_number), std::move(message));
}

// Reads errno at the moment of the call, so it must come before any other call that could change
// errno.
Error last_system_error() { return system_error(errno); }

}  // namespace kendrivel::platform
