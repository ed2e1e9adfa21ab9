#include "runtime/shutdown.h"

#include <spdlog/spdlog.h>

#include "mcp/endpoint_file.h"
#include "platform/app_dirs.h"
#include "indexer/archive_extract.h"

namespace kendrivel::runtime {

void on_main_window_destroyed() {
  if (auto cleaned = indexer::cleanup_temp_extractions(); !cleaned) {
    spdlog::error("Failed to cleanup temp extractions: {}", cleaned.error().message());
  }
  if (auto data_dir = platform::app_data_dir()) {
    mcp::remove_endpoint_file(mcp::endpoint_file_path(*data_dir));
  }
}

}  // namespace kendrivel::runtime
