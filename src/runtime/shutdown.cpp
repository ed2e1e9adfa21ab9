#include "runtime/shutdown.h"

#include <spdlog/spdlog.h>

#include "mcp/endpoint_file.h"
#include "platform/app_dirs.h"
#include "indexer/archive_extract.h"
#include "platform/private_temp.h"

namespace kendrivel::lib {

Status cleanup_temp_extractions() {
  auto temp = platform::private_temp_dir();
  if (!temp) return {};
  const auto folder = *temp / indexer::kExtractionFolderName;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(folder, ec))) return {};
  std::filesystem::remove_all(folder, ec);
  if (ec) return fail("{}: {}", folder.string(), ec.message());
  return {};
}

void on_main_window_destroyed() {
  if (auto cleaned = cleanup_temp_extractions(); !cleaned) {
    spdlog::error("Failed to cleanup temp extractions: {}", cleaned.error().message());
  }
  if (auto data_dir = platform::app_data_dir()) {
    mcp::remove_endpoint_file(mcp::endpoint_file_path(*data_dir));
  }
}

}  // namespace kendrivel::lib
