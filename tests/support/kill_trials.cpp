/*
 * Reads the trial count and the seed from the environment, kills a whole process group, and asks
 * SQLite about the database left behind.
 */
#include "support/kill_trials.h"

#include <signal.h>

#include <random>

#include "util/env.h"

namespace kendrivel::testing {

int kill_trials() {
  if (auto value = env_value("KENDRIVEL_KILL_TRIALS")) return std::stoi(*value);
  return 20;
}

unsigned kill_seed() {
  if (auto value = env_value("KENDRIVEL_KILL_SEED")) {
    return static_cast<unsigned>(std::stoul(*value));
  }
  return std::random_device{}();
}

// A negative pid makes kill() signal the group of that id instead of one process.
void kill_app_group(pid_t app) { ::kill(-app, SIGKILL); }

std::string integrity_check(const persistence::Database& db) {
  auto answer = db.with_writer([](persistence::Connection& c) {
    return c.query_row("PRAGMA integrity_check", persistence::text_column);
  });
  return answer ? *answer : answer.error().message();
}

}  // namespace kendrivel::testing
