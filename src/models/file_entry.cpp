#include "models/file_entry.h"

#include <charconv>
#include <iterator>

#include <fmt/format.h>

#include "util/expected_macros.h"
#include "util/json_write.h"
#include "util/utf8.h"

namespace kendrivel::models {
namespace {

// Writes one text member's value, or fails on text that is not UTF-8.
class EntryWriter {
 public:
  explicit EntryWriter(WrittenText& out) : out_(out) {}

  void raw(std::string_view json) { out_.insert(out_.end(), json.begin(), json.end()); }
  Status text(const std::string& value) {
    if (auto bad = find_invalid_utf8(value)) {
      return fail("invalid UTF-8 byte at index {}: 0x{:02X}", *bad,
                  static_cast<unsigned char>(value[*bad]));
    }
    append_json_string(out_, value);
    return {};
  }
  Status text(const std::optional<std::string>& value) {
    if (!value) {
      raw("null");
      return {};
    }
    return text(*value);
  }
  void number(int64_t value) {
    char digits[24];
    const auto written = std::to_chars(std::begin(digits), std::end(digits), value);
    out_.insert(out_.end(), digits, written.ptr);
  }
  void number(const std::optional<int64_t>& value) {
    if (value)
      number(*value);
    else
      raw("null");
  }

 private:
  WrittenText& out_;
};

Status write_entry(EntryWriter& w, const FileEntry& entry) {
  w.raw("{\"id\":");
  w.number(entry.id);
  w.raw(",\"sourceId\":");
  w.number(entry.source_id);
  w.raw(",\"name\":");
  RETURN_IF_ERROR(w.text(entry.name));
  w.raw(",\"extension\":");
  RETURN_IF_ERROR(w.text(entry.extension));
  w.raw(",\"path\":");
  RETURN_IF_ERROR(w.text(entry.path));
  w.raw(",\"size\":");
  w.number(entry.size);
  w.raw(",\"modifiedAt\":");
  w.number(entry.modified_at);
  w.raw(",\"archiveId\":");
  w.number(entry.archive_id);
  w.raw(",\"archivePath\":");
  RETURN_IF_ERROR(w.text(entry.archive_path));
  w.raw(",\"remoteId\":");
  RETURN_IF_ERROR(w.text(entry.remote_id));
  w.raw(",\"mimeType\":");
  RETURN_IF_ERROR(w.text(entry.mime_type));
  w.raw(entry.is_bundle ? ",\"isBundle\":true}" : ",\"isBundle\":false}");
  return {};
}

Json optional_json(const auto& value) {
  if (!value) return nullptr;
  return *value;
}

}  // namespace

void to_json(Json& json, const FileEntry& entry) {
  // A folder's listing turns up to a whole folder of entries into JSON at once: the members are
  // appended to an object of the right size, not looked up and inserted one key at a time.
  Json::object_t object;
  object.reserve(12);
  object.emplace_back("id", entry.id);
  object.emplace_back("sourceId", entry.source_id);
  object.emplace_back("name", entry.name);
  object.emplace_back("extension", optional_json(entry.extension));
  object.emplace_back("path", entry.path);
  object.emplace_back("size", entry.size);
  object.emplace_back("modifiedAt", entry.modified_at);
  object.emplace_back("archiveId", optional_json(entry.archive_id));
  object.emplace_back("archivePath", optional_json(entry.archive_path));
  object.emplace_back("remoteId", optional_json(entry.remote_id));
  object.emplace_back("mimeType", optional_json(entry.mime_type));
  object.emplace_back("isBundle", entry.is_bundle);
  json = std::move(object);
}

Result<Json> file_entries_json(const std::vector<FileEntry>& entries) {
  WrittenText out;
  // About what a file of a deep folder takes, so that a long folder is seldom copied over.
  out.reserve(entries.size() * 320 + 2);
  EntryWriter writer(out);
  writer.raw("[");
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) writer.raw(",");
    RETURN_IF_ERROR(write_entry(writer, entries[i]));
  }
  writer.raw("]");
  return written_json(std::move(out));
}

}  // namespace kendrivel::models
