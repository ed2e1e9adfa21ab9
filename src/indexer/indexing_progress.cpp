/*
 * Builds the event's JSON object key by key, with or_null turning an absent optional into an
 * explicit null, so that every key is present whatever the progress record holds.
 */
#include "indexer/indexing_progress.h"

namespace kendrivel::indexer {
namespace {

template <typename T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

Json to_json(const IndexingProgress& progress) {
  Json json = Json::object();
  json["sourceId"] = progress.source_id;
  json["filesDiscovered"] = progress.files_discovered;
  json["filesTotal"] = or_null(progress.files_total);
  json["isComplete"] = progress.is_complete;
  json["error"] = or_null(progress.error);
  json["currentArchive"] = or_null(progress.current_archive);
  return json;
}

}  // namespace kendrivel::indexer
