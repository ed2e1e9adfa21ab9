// Opening an address or a local file with the user's default application for it (the browser
// for web pages, the mail program for "mailto:", the viewer registered for a file's type),
// through GIO and never through a shell.
#pragma once

#include <filesystem>
#include <string>

#include "util/result.h"

namespace kendrivel::platform {

Status open_uri(const std::string& uri);

// Hands the file (or folder) to the application registered for its type, as a file:// URI.
// Returns once the system has accepted or refused the launch, without waiting for the
// application; a refusal carries the system's own text.
Status open_path(const std::filesystem::path& path);

// Shares a file the way this desktop shares one: a new message of the user's mail program with
// the file attached (a "mailto:?attach=" address for the default mail handler). Returns once the
// launch was accepted or refused, without waiting for the program.
Status share_file(const std::filesystem::path& file);

// Whether opening the file would run a program: an executable file, a .desktop entry, a script
// (a "#!" line), or a shell script, program or Java archive by its type. Such files are not
// opened on behalf of another program.
bool is_program_or_script(const std::filesystem::path& path);

}  // namespace kendrivel::platform
