// The periodic catalogue maintenance of start-up: a first run 120 s after start, then one every
// 1800 s, never two at once; a failing run is logged and the next one comes as planned.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "persistence/store.h"
#include "util/task_runner.h"

namespace kendrivel::runtime {

struct MaintenanceTiming {
  std::chrono::milliseconds first{std::chrono::seconds(120)};
  std::chrono::milliseconds interval{std::chrono::seconds(1800)};
};

using MaintenanceJob = std::function<Status(const persistence::Database&)>;

// Runs on the runner until the returned handle goes (in the application: until the process
// ends).
std::unique_ptr<RepeatingTask> run_periodic_db_maintenance(TaskRunner& runner,
                                                           persistence::Database db,
                                                           MaintenanceTiming timing = {},
                                                           MaintenanceJob job = {});

}  // namespace kendrivel::runtime
