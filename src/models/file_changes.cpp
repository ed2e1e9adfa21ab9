/*
 * Writes the counts of an applied batch as JSON and reads one reported change from it.
 */
#include "models/file_changes.h"

#include "util/expected_macros.h"

namespace kendrivel::models {

void to_json(Json& json, const FileChangeSummary& summary) {
  // Counts of 0 are written too, so all four keys are present even for an empty batch.
  json = Json::object();
  json["created"] = summary.created;
  json["modified"] = summary.modified;
  json["deleted"] = summary.deleted;
  json["errors"] = summary.errors;
}

}  // namespace kendrivel::models

namespace kendrivel {

Result<models::FileChangeInput> JsonReader<models::FileChangeInput>::read(const Json& value) {
  models::FileChangeInput change;
  RETURN_IF_ERROR(RecordReader("struct FileChangeInput")
                      .required("path", change.path)
                      .required("changeType", change.change_type)
                      .read(value));
  return change;
}

}  // namespace kendrivel
