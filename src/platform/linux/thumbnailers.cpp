// Thumbnailer entries are key files read with GLib; the MIME type comes from GIO's content
// type, which asks the shared MIME database.
#include "platform/thumbnailers.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include <fmt/format.h>

#include "platform/child_process.h"
#include "platform/linux/glib_text.h"
#include "util/env.h"
#include "util/expected_macros.h"

namespace kendrivel::platform {

namespace fs = std::filesystem;

namespace {

// The user's data folder first, then the system's.
std::vector<fs::path> thumbnailer_folders() {
  std::vector<fs::path> folders;
  // A relative XDG_DATA_HOME counts as unset.
  if (auto home = env_value("XDG_DATA_HOME"); home && fs::path(*home).is_absolute()) {
    folders.push_back(*home);
  } else if (auto user = env_value("HOME")) {
    folders.push_back(fs::path(*user) / ".local/share");
  }
  std::string system = env_value("XDG_DATA_DIRS").value_or("");
  // An empty variable is treated like an unset one.
  if (system.empty()) system = "/usr/local/share:/usr/share";
  // Splits at colons, the last piece running to the end: "/a:/b" gives "/a" (colon at 2), then
  // "/b" (no colon, so 5), and start 6 ends the loop. Empty and relative pieces fail the absolute
  // check and are dropped.
  for (size_t start = 0; start <= system.size();) {
    const size_t colon = std::min(system.find(':', start), system.size());
    const fs::path folder = system.substr(start, colon - start);
    if (folder.is_absolute()) folders.push_back(folder);
    start = colon + 1;
  }
  for (fs::path& folder : folders) folder /= "thumbnailers";
  return folders;
}

// The entry's Exec line when it lists `mime_type` and its TryExec program exists.
std::optional<std::vector<std::string>> read_entry(const fs::path& entry,
                                                   std::string_view mime_type) {
  constexpr const char* kGroup = "Thumbnailer Entry";
  std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> keys(g_key_file_new(), g_key_file_free);
  if (!g_key_file_load_from_file(keys.get(), entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    return std::nullopt;
  }
  gsize count = 0;
  std::unique_ptr<char*, decltype(&g_strfreev)> types(
      g_key_file_get_string_list(keys.get(), kGroup, "MimeType", &count, nullptr), g_strfreev);
  if (!types) return std::nullopt;
  // The names must match exactly: neither wildcards nor parent types are considered.
  const bool listed = std::any_of(types.get(), types.get() + count,
                                  [&](const char* type) { return type == mime_type; });
  if (!listed) return std::nullopt;
  // An entry without TryExec is not rejected; the check applies only when the key is there.
  if (GText try_exec{g_key_file_get_string(keys.get(), kGroup, "TryExec", nullptr)}) {
    if (!find_program(try_exec.get())) return std::nullopt;
  }
  GText exec{g_key_file_get_string(keys.get(), kGroup, "Exec", nullptr)};
  if (!exec) return std::nullopt;
  // The quoting rules of the Exec line, read without running any shell.
  int argc = 0;
  char** argv = nullptr;
  if (!g_shell_parse_argv(exec.get(), &argc, &argv, nullptr)) return std::nullopt;
  // Copied before g_strfreev releases the parsed strings.
  std::vector<std::string> arguments(argv, argv + argc);
  g_strfreev(argv);
  return arguments;
}

// One argument with its field codes replaced: %i the input path, %u its URI, %o the output
// path, %s the size, %% a percent sign. Each argument stays one argument.
std::string expand(std::string_view argument, const fs::path& input, const std::string& uri,
                   const fs::path& output, uint32_t size) {
  std::string expanded;
  for (size_t i = 0; i < argument.size(); ++i) {
    // A percent sign at the very end has no code after it and stays as it is, so "100%" is
    // unchanged.
    if (argument[i] != '%' || i + 1 == argument.size()) {
      expanded += argument[i];
      continue;
    }
    // The increment consumes the code along with its percent sign, so replaced text is never
    // expanded again: "%%s" becomes "%s", and "-s%s" with size 256 becomes "-s256".
    switch (argument[++i]) {
      case 'i':
        expanded += input.string();
        break;
      case 'u':
        expanded += uri;
        break;
      case 'o':
        expanded += output.string();
        break;
      case 's':
        expanded += std::to_string(size);
        break;
      case '%':
        expanded += '%';
        break;
      default:
        break;  // unknown codes expand to nothing
    }
  }
  return expanded;
}

}  // namespace

// Answers application/octet-stream when the file can't be queried or its type has no MIME name, so
// callers always get a type to look up.
std::string mime_type_of(const fs::path& file) {
  GFile* handle = g_file_new_for_path(file.c_str());
  GFileInfo* info = g_file_query_info(handle, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                      G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  g_object_unref(handle);
  std::string mime = "application/octet-stream";
  if (info) {
    if (const char* type = g_file_info_get_content_type(info)) {
      if (GText name{g_content_type_get_mime_type(type)}) mime = name.get();
    }
    // `type` belongs to `info`, so this release has to come after its last use.
    g_object_unref(info);
  }
  return mime;
}

// The first matching entry wins, which lets the user's folder take precedence over the system's.
std::optional<Thumbnailer> find_thumbnailer(std::string_view mime_type) {
  for (const fs::path& folder : thumbnailer_folders()) {
    std::error_code error;
    std::vector<fs::path> entries;
    // A folder that can't be opened gives an empty iteration instead of an exception, and the
    // search moves on.
    for (const auto& item : fs::directory_iterator(folder, error)) {
      if (item.path().extension() == ".thumbnailer") entries.push_back(item.path());
    }
    // Directory order is unspecified; sorting makes the choice among several matching entries
    // repeatable.
    std::sort(entries.begin(), entries.end());
    for (const fs::path& entry : entries) {
      if (auto exec = read_entry(entry, mime_type)) return Thumbnailer{entry, std::move(*exec)};
    }
  }
  return std::nullopt;
}

Status run_thumbnailer(const Thumbnailer& thumbnailer, const fs::path& input,
                       const fs::path& output, uint32_t size, std::chrono::milliseconds timeout) {
  // Guarantees that argv[0] exists for the failure message below.
  if (thumbnailer.exec.empty()) return fail("{}: no program to run", thumbnailer.entry.string());
  GText uri{g_filename_to_uri(input.c_str(), nullptr, nullptr)};
  if (!uri) return fail("{}: no URI for this path", input.string());
  std::vector<std::string> argv;
  for (const std::string& argument : thumbnailer.exec) {
    // Expanded one by one after the line was split, so a path with spaces can't break into several
    // arguments.
    argv.push_back(expand(argument, input, uri.get(), output, size));
  }
  ProcessOptions options;
  options.timeout = timeout;
  ASSIGN_OR_RETURN(auto ended, run_process(argv, options));
  if (ended.exit_code != 0) {
    // At most the first 200 bytes of the error output go into the message, without trailing white
    // space: "bad file\n" becomes "bad file". The view borrows from `ended`.
    std::string_view detail(ended.err.data(), std::min<size_t>(ended.err.size(), 200));
    while (!detail.empty() && std::isspace(static_cast<unsigned char>(detail.back()))) {
      detail.remove_suffix(1);
    }
    // The colon is added only when there is some detail to follow it.
    return fail("{} exited with code {}{}{}", argv[0], ended.exit_code, detail.empty() ? "" : ": ",
                detail);
  }
  return {};
}

}  // namespace kendrivel::platform
