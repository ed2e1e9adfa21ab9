#include "runtime/shutdown.h"

#include <spdlog/spdlog.h>

#include "runtime/startup_hooks.h"
#include "platform/app_dirs.h"
#include "indexer/archive_extract.h"

namespace kendrivel::lib {

void on_main_window_destroyed() {
  if (auto cleaned = indexer::cleanup_temp_extractions(); !cleaned) {
    spdlog::error("Failed to cleanup temp extractions: {}", cleaned.error().message());
  }
  if (auto data_dir = platform::app_data_dir()) {
    hooks::remove_endpoint_file(*data_dir / "mcp-endpoint.json");
  }
}

}  // namespace kendrivel::lib
