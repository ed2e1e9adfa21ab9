// Catalogue paths: the "/"-separated texts every subsystem compares and slices, and the match of
// the rows below a folder. Paths are compared byte for byte: letter case counts and "\" is an
// ordinary character.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kendrivel::persistence {

// The parent of a path: the text before its last "/", or "/" when the only "/" leads or there
// is none ("a/b/c.txt" gives "a/b", "/a" and "a" give "/").
std::string parent_path_of(std::string_view path);

// The path without trailing "/" ("/" itself becomes the empty text).
std::string normalize_separators(std::string_view path);

enum class PathMatchMode { kWithin, kExact };
std::string_view path_match_mode_name(PathMatchMode mode);  // "Within" or "Exact"

// Exact: the path is the root. Within: the path is the root or lies below it at a "/" boundary
// ("/data/music2" is not within "/data/music").
bool path_matches(PathMatchMode mode, std::string_view path, std::string_view root);

// realpath(3) of an absolute path, kept byte for byte; nullopt when the path is empty or
// relative or the file system cannot resolve it.
std::optional<std::string> canonical_path(std::string_view path);

// Absolute paths without "." or ".." components (lexically resolved) and without repeated "/";
// nullopt for an empty or relative path.
std::optional<std::string> lexically_absolute(std::string_view path);

// The form in which two local folders are compared for overlap: canonical when the folder can
// be resolved, else lexically normalised; always ending in "/".
std::string folder_compare_key(std::string_view path);

// The last component of a path, a trailing "/" ignored; nullopt for a root, "." or "..".
std::optional<std::string> final_component(std::string_view path);

// The extension of a file name, lower-cased: the text after its last "."; nullopt when the name
// has no "." but a leading one or is not valid UTF-8; empty when the name ends in ".".
std::optional<std::string> extension_of(std::string_view name);

// The rows strictly below a folder are those whose path begins with the folder followed by "/".
// They are matched as the byte range [folder + "/", folder + "0"): case-sensitive, with no
// wildcard characters to escape, and served by the (source_id, path) index.
struct DescendantRange {
  std::string first;  // the folder followed by "/"
  std::string end;    // the folder followed by "0", the byte after "/"
};
DescendantRange descendant_range(std::string_view folder);

// "(<column> >= ?<n> AND <column> < ?<n+1>)", to be bound to a DescendantRange.
std::string descendant_condition(std::string_view column, int first_parameter);

}  // namespace kendrivel::persistence
