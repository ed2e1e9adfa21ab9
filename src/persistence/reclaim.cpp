#include "persistence/reclaim.h"

#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "persistence/deferred.h"
#include "persistence/sources.h"

namespace kendrivel::persistence {
namespace {

// "source-removal-result": the source, the rows this thread deleted, then the reclaim keys.
Json removal_result(int64_t source_id, uint64_t files_deleted,
                    const Result<ReclaimOutcome>& reclaim) {
  Json payload{{"sourceId", static_cast<uint64_t>(source_id)}, {"filesDeleted", files_deleted}};
  payload.update(reclaim_result_json(reclaim));
  return payload;
}

std::string fault_prefix(std::string_view phase) { return fmt::format("'{}' panicked: ", phase); }

// Batches until none is left, then the folders and the row. Answers the rows deleted.
Result<uint64_t> delete_source_contents(const Database& db, int64_t source_id,
                                        MigrationHeartbeat& heartbeat) {
  uint64_t total = 0;
  for (;;) {
    auto deleted = purge_source_files(db, source_id, kRemovalBatchSize);
    if (!deleted) return std::unexpected(deleted.error());
    if (*deleted == 0) break;
    total += *deleted;
    heartbeat.set_processed(total);
  }
  if (auto folders = delete_source_folders(db, source_id); !folders) {
    return std::unexpected(folders.error());
  }
  // Someone else may have deleted the row meanwhile; the source is gone either way.
  if (auto row = delete_source_row(db, source_id);
      !row && row.error().code() != ErrorCode::kNotFound) {
    return std::unexpected(row.error());
  }
  return total;
}

}  // namespace

Result<int64_t> count_source_files(const Database& db, int64_t source_id) {
  return db.with_reader([&](Connection& conn) {
    return conn.query_row("SELECT COUNT(*) FROM files WHERE source_id = ?1", int64_column,
                          source_id);
  });
}

Result<uint64_t> purge_source_files(const Database& db, int64_t source_id, int64_t limit) {
  return db.with_writer([&](Connection& writer) {
    return in_transaction(writer, [&]() -> Result<uint64_t> {
      auto deleted = writer.execute(
          "DELETE FROM files WHERE id IN (SELECT id FROM files INDEXED BY idx_files_archive_id "
          "WHERE archive_id IS NOT NULL AND source_id = ?1 LIMIT ?2)",
          source_id, limit);
      if (!deleted) return std::unexpected(deleted.error());
      if (*deleted == 0) {
        deleted = writer.execute(
            "DELETE FROM files WHERE id IN (SELECT id FROM files WHERE source_id = ?1 LIMIT ?2)",
            source_id, limit);
        if (!deleted) return std::unexpected(deleted.error());
      }
      const int64_t n = *deleted;
      if (n > 0) {
        auto counted = writer.execute(
            "UPDATE sources SET file_count = file_count + ?1 WHERE id = ?2", -n, source_id);
        if (!counted) return std::unexpected(counted.error());
      }
      return static_cast<uint64_t>(n);
    });
  });
}

Status delete_source_folders(const Database& db, int64_t source_id) {
  return db.with_writer([&](Connection& writer) -> Status {
    auto deleted = writer.execute("DELETE FROM folders WHERE source_id = ?1", source_id);
    if (!deleted) return std::unexpected(deleted.error());
    return {};
  });
}

Status delete_source_row(const Database& db, int64_t source_id) {
  auto deleted = db.with_writer([&](Connection& writer) {
    return writer.execute("DELETE FROM sources WHERE id = ?1", source_id);
  });
  if (!deleted) return std::unexpected(deleted.error());
  if (*deleted == 0) return fail(ErrorCode::kNotFound, kSourceNotFound);
  return {};
}

void emit_source_removal_result(EventSink& app, const Json& payload) {
  app.emit("source-removal-result", payload);
}

void remove_source_with_reclaim(const Database& db, EventSink& app, int64_t source_id,
                                int64_t fallback_estimate, const ReclaimOptions& options) {
  const int64_t estimate = count_source_files(db, source_id).value_or(fallback_estimate);
  emit_migration_start(app, kRemovingPhase, estimate);
  uint64_t files_deleted = 0;
  {
    MigrationHeartbeat heartbeat(app, kRemovingPhase, estimate, MigrationHeartbeat::Form::kCounting,
                                 options.heartbeat_interval);
    if (auto started = heartbeat.start(); !started) {
      // The source stays "removing" and is taken up again at the next start.
      spdlog::error("source removal: {}", started.error().message());
      return;
    }
    auto deleted = guard_faults<uint64_t>(fault_prefix(kRemovingPhase), [&] {
      return delete_source_contents(db, source_id, heartbeat);
    });
    heartbeat.stop();
    if (!deleted) {
      const auto& error = deleted.error().message();
      emit_migration_error(app, kRemovingPhase, error);
      spdlog::error("source removal: file delete failed (source {}): {}", source_id, error);
      emit_source_removal_result(app,
                                 removal_result(source_id, 0, std::unexpected(deleted.error())));
      return;
    }
    files_deleted = *deleted;
    emit_migration_complete(app, kRemovingPhase, heartbeat.elapsed_ms());
  }

  emit_migration_start(app, kReclaimingPhase, 0);
  MigrationHeartbeat heartbeat(app, kReclaimingPhase, 0, MigrationHeartbeat::Form::kCounting,
                               options.heartbeat_interval);
  if (auto started = heartbeat.start(); !started) {
    spdlog::error("source removal: {}", started.error().message());
    return;
  }
  auto reclaimed = guard_faults<ReclaimOutcome>(fault_prefix(kReclaimingPhase), [&] {
    return reclaim_disk_space(db, /*live_limit=*/true, options.disk);
  });
  heartbeat.stop();
  if (reclaimed) {
    emit_migration_complete(app, kReclaimingPhase, heartbeat.elapsed_ms());
  } else {
    emit_migration_error(app, kReclaimingPhase, reclaimed.error().message());
  }

  app.emit("source-removed", Json{{"id", source_id}});
  if (!reclaimed) {
    spdlog::error("source removal: reclaim failed (source {}): {}", source_id,
                  reclaimed.error().message());
  }
  emit_source_removal_result(app, removal_result(source_id, files_deleted, reclaimed));
}

Status start_source_removal(const Database& db, std::shared_ptr<EventSink> app, int64_t source_id,
                            int64_t fallback_estimate, const ReclaimOptions& options) {
  try {
    std::thread([db, app = std::move(app), source_id, fallback_estimate, options] {
      remove_source_with_reclaim(db, *app, source_id, fallback_estimate, options);
    }).detach();
  } catch (const std::system_error& e) {
    return fail("failed to spawn thread: {}", e.what());
  }
  return {};
}

Result<size_t> resume_interrupted_removals(const Database& db,
                                           const std::shared_ptr<EventSink>& app,
                                           const ReclaimOptions& options) {
  auto sources = load_sources(db);
  if (!sources) {
    spdlog::error("resume_interrupted_removals: no removal resumed: {}", sources.error().message());
    return 0;
  }
  size_t started = 0;
  for (const auto& source : *sources) {
    if (source.sync_status != SyncStatus::kRemoving) continue;
    if (auto spawned = start_source_removal(db, app, source.id, source.file_count, options);
        !spawned) {
      return std::unexpected(spawned.error());
    }
    ++started;
  }
  return started;
}

}  // namespace kendrivel::persistence
