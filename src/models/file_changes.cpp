#include "models/file_changes.h"

namespace kendrivel::models {

void to_json(Json& json, const FileChangeSummary& summary) {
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
  auto read = RecordReader("struct FileChangeInput")
                  .required("path", change.path)
                  .required("changeType", change.change_type)
                  .read(value);
  if (!read) return std::unexpected(read.error());
  return change;
}

}  // namespace kendrivel
