// The process log: records go to standard error and to the file log "kendrivel" in the log
// folder. Lines begin with the name of the function or component that writes them
// ("open_database: ...").
#pragma once

#include <filesystem>

#include <spdlog/spdlog.h>

#include "util/result.h"

namespace kendrivel {

// Makes "kendrivel" the default logger, writing to stderr and to <log_dir>/kendrivel.log.
// Creates log_dir when missing. Before this runs, spdlog's own default logger is used.
Status init_logging(const std::filesystem::path& log_dir);

}  // namespace kendrivel
