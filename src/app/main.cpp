// Process entry of Kendrivel: opens the catalogue. The desktop window comes with the host.
#include <cstdio>

#include <spdlog/spdlog.h>

#include "persistence/store.h"
#include "platform/app_dirs.h"
#include "util/log.h"

int main() {
  using namespace kendrivel;
  if (auto state_dir = platform::app_state_dir()) {
    if (auto logging = init_logging(*state_dir); !logging) {
      spdlog::warn("main: {}", logging.error().message());
    }
  }
  auto db = persistence::open_database();
  if (!db) {
    spdlog::error("setup: {}", db.error().message());
    return 1;
  }
  std::printf(
      "Kendrivel %s: the catalogue is ready at %s.\n"
      "The application window is not built yet; it comes with the desktop host.\n",
      KENDRIVEL_VERSION, db->path().c_str());
  return 0;
}
