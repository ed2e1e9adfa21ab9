// The process log: records of level Info and above go to the file log "kendrivel" in the log
// folder, and nowhere else. A full file (8 MiB) is emptied and begun again; no older copies are
// kept. Lines begin with the name of the function or component that writes them
// ("open_database: ...").
#pragma once

#include <cstddef>
#include <filesystem>

#include <spdlog/spdlog.h>

#include "util/result.h"

namespace kendrivel {

inline constexpr std::size_t kLogFileMaxBytes = 8 * 1024 * 1024;

// Makes "kendrivel" the default logger, writing to <log_dir>/kendrivel.log. Creates log_dir when
// missing. Before this runs, spdlog's own default logger is used.
Status init_logging(const std::filesystem::path& log_dir);

}  // namespace kendrivel
