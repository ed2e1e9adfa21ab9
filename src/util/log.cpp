#include "util/log.h"

#include <spdlog/sinks/rotating_file_sink.h>

namespace kendrivel {

Status init_logging(const std::filesystem::path& log_dir) {
  std::error_code ec;
  std::filesystem::create_directories(log_dir, ec);
  if (ec) return fail("Failed to create log folder {}: {}", log_dir.string(), ec.message());
  try {
    // With no numbered copies to keep, rotating means truncating the one file.
    auto file_sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        (log_dir / "kendrivel.log").string(), kLogFileMaxBytes, /*max_files=*/0);
    auto logger = std::make_shared<spdlog::logger>("kendrivel", file_sink);
    logger->set_level(spdlog::level::info);
    // Flushed per record so that the file is complete when the process is killed.
    logger->flush_on(spdlog::level::info);
    spdlog::set_default_logger(logger);
  } catch (const spdlog::spdlog_ex& e) {
    return fail("Failed to open log file: {}", e.what());
  }
  return {};
}

}  // namespace kendrivel
