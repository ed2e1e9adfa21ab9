/*
 * Wraps one maintenance job in a repeating task on the given runner and hands the handle to the
 * caller. The closure owns the database object and the job, so a run needs nothing from the
 * caller's scope, and its failure goes only to the log.
 */
#include "runtime/periodic_maintenance.h"

#include <exception>

#include <spdlog/spdlog.h>

#include "persistence/maintenance.h"

namespace kendrivel::runtime {

std::unique_ptr<RepeatingTask> run_periodic_db_maintenance(TaskRunner& runner,
                                                           persistence::Database db,
                                                           MaintenanceTiming timing,
                                                           MaintenanceJob job) {
  if (!job) job = [](const persistence::Database& d) { return persistence::run_maintenance(d); };
  return std::make_unique<RepeatingTask>(
      runner, timing.first, timing.interval,
      [db = std::move(db), job = std::move(job)] {
        // A returned error and a thrown std::exception both end here as a warning, so neither
        // reaches the runner.
        try {
          if (auto ran = job(db); !ran) {
            spdlog::warn("periodic DB maintenance failed: {}", ran.error().message());
          }
        } catch (const std::exception& e) {
          spdlog::warn("periodic DB maintenance task panicked: {}", e.what());
        }
      },
      std::source_location::current());
}

}  // namespace kendrivel::runtime
