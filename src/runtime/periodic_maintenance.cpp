#include "runtime/periodic_maintenance.h"

#include <condition_variable>
#include <exception>
#include <mutex>

#include <spdlog/spdlog.h>

#include "persistence/maintenance.h"

namespace kendrivel::lib {

std::jthread run_periodic_db_maintenance(persistence::Database db, MaintenanceTiming timing,
                                         MaintenanceJob job) {
  if (!job) job = [](const persistence::Database& d) { return persistence::run_maintenance(d); };
  return std::jthread([db = std::move(db), timing, job = std::move(job)](std::stop_token stop) {
    std::mutex mutex;  // only for the stoppable wait
    std::condition_variable_any wake;
    auto next = std::chrono::steady_clock::now() + timing.first;
    for (;;) {
      {
        std::unique_lock lock(mutex);
        if (wake.wait_until(lock, stop, next, [] { return false; }), stop.stop_requested()) return;
      }
      // Ticks follow the plan; a run that overran its tick is followed at once by the next.
      next += timing.interval;
      try {
        if (auto ran = job(db); !ran) {
          spdlog::warn("periodic DB maintenance failed: {}", ran.error().message());
        }
      } catch (const std::exception& e) {
        spdlog::warn("periodic DB maintenance task panicked: {}", e.what());
      }
    }
  });
}

}  // namespace kendrivel::lib
