// Pure path checks about roots and volumes, made on text alone: whether a folder is the system
// root (so it cannot become a source) and whether two folders can nest at all. Linux has one
// tree rooted at "/": every absolute path shares the root "/", relative paths have none.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kendrivel::volume_boundary {

// The path without trailing "/"; "/" when nothing is left. Letter case and "\" are kept.
std::string normalize_volume_path(std::string_view path);

// The text of the system root: "/".
std::string system_drive();

// True for "/" (in any spelling such as "" or "//") and for the given system root.
bool is_system_root(std::string_view path, std::string_view drive);

// "/" for an absolute path, nullopt for a relative one.
std::optional<std::string> volume_root_of(std::string_view path);

// True when exactly one of the two has a root: a relative and an absolute path never nest.
bool on_different_volumes(std::string_view a, std::string_view b);

}  // namespace kendrivel::volume_boundary
