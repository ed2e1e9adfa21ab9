#include "platform/opener.h"
#include <gio/gio.h>
#include <sys/stat.h>

#include <fstream>

#include "util/expected_macros.h"

namespace kendrivel::platform {
namespace {

std::string take_message(GError*& error) {
  std::string message = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return message;
}

// GIO's launch of the default handler; the error is GIO's own message.
Status launch_default_for_uri(const char* uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) return fail(take_message(error));
  return {};
}

// The file:// address of a local file, made absolute first.
Result<std::string> file_uri(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return fail(ec.message());
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, &error);
  if (uri == nullptr) return fail(take_message(error));
  std::string text = uri;
  g_free(uri);
  return text;
}

}  // namespace

Status open_uri(const std::string& uri) {
  RETURN_IF_ERROR(launch_default_for_uri(uri.c_str()), fmt::format("Failed to open {}", uri));
  return {};
}

Status open_path(const std::filesystem::path& path) {
  ASSIGN_OR_RETURN(const std::string uri, file_uri(path));
  return launch_default_for_uri(uri.c_str());
}

Status share_file(const std::filesystem::path& file) {
  ASSIGN_OR_RETURN(const std::string uri, file_uri(file));
  // The file's address is one value of the query: every reserved character is escaped.
  gchar* escaped = g_uri_escape_string(uri.c_str(), nullptr, FALSE);
  const std::string mailto = fmt::format("mailto:?attach={}", escaped);
  g_free(escaped);
  RETURN_IF_ERROR(launch_default_for_uri(mailto.c_str()), "Failed to open the mail program");
  return {};
}

bool is_program_or_script(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  if (S_ISREG(info.st_mode) && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) return true;
  if (path.extension() == ".desktop") return true;
  char start[2] = {};
  std::ifstream in(path, std::ios::binary);
  if (in.read(start, 2) && start[0] == '#' && start[1] == '!') return true;
  // By name: the types whose default handler runs them. (GIO's "can be executable" holds for
  // every text file, so it cannot tell a document from a program.)
  static constexpr const char* kProgramTypes[] = {
      "application/x-executable",  "application/x-pie-executable", "application/x-sharedlib",
      "application/x-desktop",     "application/x-shellscript",    "application/x-msdownload",
      "application/x-ms-dos-executable", "application/x-java-archive",
  };
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
  bool program = false;
  for (const char* kind : kProgramTypes) {
    program = program || (type != nullptr && g_content_type_is_a(type, kind));
  }
  g_free(type);
  return program;
}

}  // namespace kendrivel::platform
