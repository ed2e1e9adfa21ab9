// The tray icon's picture: the bytes of a 44 × 44 grey-and-alpha PNG, built into the executable
// from resources/tray_icon.png.
#pragma once

#include <cstddef>

namespace kendrivel::app {

extern const unsigned char kTrayIconPng[];
extern const size_t kTrayIconPngSize;

}  // namespace kendrivel::app
