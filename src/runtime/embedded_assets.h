// The built interface as compiled into the executable: one Brotli stream per file of the build,
// by path. The definition is generated from ui/ by the build (tools/embed_assets.cpp).
#pragma once

#include <span>

#include "runtime/asset_table.h"

namespace kendrivel::runtime {

std::span<const AssetEntry> embedded_asset_entries();

}  // namespace kendrivel::runtime
