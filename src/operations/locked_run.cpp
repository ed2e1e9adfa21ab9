/*
 * Works out which catalogue sources an operation touches, from file ids, local paths or a
 * destination. The resulting ids are what the run templates take as `affected` to announce file
 * counts once the lock is released.
 */
#include "operations/locked_run.h"

#include <algorithm>
#include <variant>

#include "persistence/files.h"
#include "persistence/source_resolution.h"
#include "persistence/sources.h"

namespace kendrivel::operations {

namespace {

// A linear search instead of a set keeps the first-seen order: 3, 5, 3 leaves 3, 5.
void append_once(std::vector<int64_t>& ids, int64_t id) {
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

}  // namespace

std::vector<int64_t> collect_affected_sources(const persistence::Database& db,
                                              std::span<const int64_t> file_ids,
                                              std::span<const std::string> paths) {
  std::vector<int64_t> affected;
  for (int64_t id : file_ids) {
    if (auto file = persistence::get_file_by_id(db, id)) append_once(affected, file->source_id);
  }
  for (const std::string& path : paths) {
    if (auto source =
            persistence::resolve_local_path(db, path, persistence::PathMatchMode::kWithin)) {
      append_once(affected, source->id);
    }
  }
  return affected;
}

std::optional<int64_t> destination_source_id(const persistence::Database& db,
                                             const models::Destination& destination) {
  using models::Destination;
  if (const auto* local = std::get_if<Destination::Local>(&destination.value)) {
    auto source =
        persistence::resolve_local_path(db, local->path, persistence::PathMatchMode::kWithin);
    if (!source) return std::nullopt;
    return source->id;
  }
  if (const auto* cloud = std::get_if<Destination::Cloud>(&destination.value)) {
    auto id = persistence::find_cloud_source_id(
        db, cloud->account_id, models::cloud_provider_text(cloud->provider));
    if (!id) return std::nullopt;
    return *id;
  }
  // The id is taken from the destination itself without a catalogue lookup, so this branch gives
  // an id even if no such source exists. std::get throws if the destination is of yet another
  // kind.
  return static_cast<int64_t>(std::get<Destination::Network>(destination.value).source_id);
}

}  // namespace kendrivel::operations
