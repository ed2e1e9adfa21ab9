// The window-state file ".window-state.json": per window label its last size, position,
// maximized, visible, decorated and full-screen state, restored when the window is created.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "util/result.h"

namespace kendrivel::runtime {

inline constexpr const char* kWindowStateFileName = ".window-state.json";

struct WindowState {
  int width = 0;
  int height = 0;
  std::optional<int> x;
  std::optional<int> y;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
};

// The saved state of the window, or nullopt when the file or the window's entry is missing or
// unusable (the configured defaults then apply).
std::optional<WindowState> load_window_state(const std::filesystem::path& file,
                                             const std::string& label);

// Replaces the window's entry and keeps the others; written to a temporary file and renamed, so
// a crash never leaves half a file.
Status save_window_state(const std::filesystem::path& file, const std::string& label,
                         const WindowState& state);

}  // namespace kendrivel::runtime
