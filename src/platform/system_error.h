// The system's error numbers (errno) as errors: a code callers can test, and the system's own
// text for the number as the message.
#pragma once

#include <string>

#include "util/result.h"

namespace kendrivel::platform {

// ENOENT is not found, EEXIST already exists, EACCES permission denied, EXDEV (a rename across
// volumes) unsupported, ...; a number without a closer code is internal.
ErrorCode error_code_of_errno(int error_number);

// The error for an error number, with strerror's text or the message given.
Error system_error(int error_number);
Error system_error(int error_number, std::string message);
// The error of the call that failed last on this thread (errno).
Error last_system_error();

}  // namespace kendrivel::platform
