/*
 * Holds a source's tags and colour labels in memory across a run that may rewrite its rows. The
 * constructor must run before the rows change and reapply after the run, as run_local_index_task
 * does; matching goes by path, since rows may be new.
 */
#include "sources/kept_assignments.h"

#include <spdlog/spdlog.h>

#include "persistence/color_labels.h"
#include "persistence/tags.h"

namespace kendrivel::sources {

KeptAssignments::KeptAssignments(const persistence::Database& db, int64_t source_id)
    : db_(db), source_id_(source_id) {
  auto tags = db.with_reader([&](persistence::Connection& conn) {
    return persistence::export_tags_by_path(conn, source_id);
  });
  auto labels = db.with_reader([&](persistence::Connection& conn) {
    return persistence::export_color_labels_by_path(conn, source_id);
  });
  if (!tags || !labels) {
    spdlog::warn("Could not read the tags and colour labels of source {} before its re-index: {}",
                 source_id, (!tags ? tags.error() : labels.error()).message());
  }
  // Each list is taken over on its own, so a failed read of one does not lose the other.
  if (tags) tags_ = std::move(*tags);
  if (labels) labels_ = std::move(*labels);
}

void KeptAssignments::reapply() const {
  if (auto tags = persistence::reapply_tags_by_path(db_, source_id_, tags_); !tags) {
    spdlog::error("Could not put back the tags of source {}: {}", source_id_,
                  tags.error().message());
  }
  // Tried even when the tags could not be put back.
  if (auto labels = persistence::reapply_color_labels_by_path(db_, source_id_, labels_); !labels) {
    spdlog::error("Could not put back the colour labels of source {}: {}", source_id_,
                  labels.error().message());
  }
}

}  // namespace kendrivel::sources
