#include "util/log.h"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace kendrivel {

Status init_logging(const std::filesystem::path& log_dir) {
  std::error_code ec;
  std::filesystem::create_directories(log_dir, ec);
  if (ec) return fail("Failed to create log folder {}: {}", log_dir.string(), ec.message());
  try {
    auto file_sink =
        std::make_shared<spdlog::sinks::basic_file_sink_mt>((log_dir / "kendrivel.log").string());
    auto stderr_sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    auto logger = std::make_shared<spdlog::logger>("kendrivel",
                                                   spdlog::sinks_init_list{stderr_sink, file_sink});
    logger->flush_on(spdlog::level::warn);
    spdlog::set_default_logger(logger);
  } catch (const spdlog::spdlog_ex& e) {
    return fail("Failed to open log file: {}", e.what());
  }
  return {};
}

}  // namespace kendrivel
