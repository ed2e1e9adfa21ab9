/*
 * Releases the private temporary folder first, then removes the endpoint file from the
 * application's data folder; when that folder cannot be determined, the second step is left out.
 */
#include "runtime/shutdown.h"

#include <spdlog/spdlog.h>

#include "mcp/endpoint_file.h"
#include "platform/app_dirs.h"
#include "platform/private_temp.h"

namespace kendrivel::runtime {

void on_main_window_destroyed() {
  if (platform::release_private_temp()) {
    spdlog::info("shutdown: temporary copies removed");
  } else {
    spdlog::info("shutdown: temporary folder left to the other Kendrivel that uses it");
  }
  if (auto data_dir = platform::app_data_dir()) {
    mcp::remove_endpoint_file(mcp::endpoint_file_path(*data_dir));
  }
}

}  // namespace kendrivel::runtime
