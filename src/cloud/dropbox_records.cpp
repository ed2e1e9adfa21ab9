#include "cloud/dropbox_records.h"

#include <array>

#include "cloud/record_reading.h"

namespace kendrivel::cloud {

namespace {

// A record read from one parsed body: its members may be records again, and every object of
// the body is checked for a repeated key of the record read from it. The first value whose
// reading failed is noted, so that the failure can say where in the body reading stopped.
class BodyReader {
  // Defined first: the readers below use their deduced types.
  template <typename T>
  static Result<T> fail_with(Error error) {
    return std::unexpected(std::move(error));
  }

  // The result, with `node` noted as where reading stopped when it failed there first: the
  // innermost value notes itself before the records around it are told.
  template <typename T>
  Result<T> noted(const Json& node, Result<T> result) const {
    if (!result && failed_ == nullptr) failed_ = &node;
    return result;
  }

  // A member read as T.
  template <typename T>
  auto as() const {
    return [this](const Json& member) { return noted(member, read_json<T>(member)); };
  }

  // "duplicate field `key`" for the first of `keys` the object held twice, placed at its second
  // occurrence.
  Status refuse_repeats(const Json& value, std::span<const std::string_view> keys) const {
    auto key = document_.repeated_key(value, keys);
    if (!key) return {};
    failed_ = &value;
    repeated_key_ = *key;
    return std::unexpected(duplicate_field(*key));
  }

 public:
  explicit BodyReader(const JsonDocument& document) : document_(document) {}

  // The failure with the place where reading stopped after it: the last byte of the value that
  // failed (the closing brace of an object that misses a member), or a key's second occurrence.
  Error placed(std::string_view body, const Error& error) const {
    const Json& node = failed_ != nullptr ? *failed_ : document_.value();
    const size_t end = json_node_end(body, document_, node, repeated_key_);
    return Error(error.code(),
                 fmt::format("{} at {}", error.message(), json_text_position(body, end)));
  }

  Result<DropboxFileMetadata> file(const Json& value) const {
    static constexpr std::array<std::string_view, 8> kKeys = {"id",
                                                              "name",
                                                              "path_lower",
                                                              "path_display",
                                                              "size",
                                                              "client_modified",
                                                              "server_modified",
                                                              "content_hash"};
    RETURN_IF_ERROR(refuse_repeats(value, kKeys));
    DropboxFileMetadata file;
    RETURN_IF_ERROR(
        noted(value, RecordReader("struct DropboxFileMetadata")
                         .required("id", file.id, as<std::string>())
                         .required("name", file.name, as<std::string>())
                         .optional("path_lower", file.path_lower, as<std::string>())
                         .optional("path_display", file.path_display, as<std::string>())
                         .required("size", file.size,
                                   [&file](const Json& member) -> Result<uint64_t> {
                                     // One file's unreadable size is that file's alone.
                                     auto count = read_byte_count(member);
                                     file.size_unreadable = !count;
                                     return count.value_or(0);
                                   })
                         .required("client_modified", file.client_modified, as<std::string>())
                         .required("server_modified", file.server_modified, as<std::string>())
                         .optional("content_hash", file.content_hash, as<std::string>())
                         .read(value)));
    return file;
  }

  Result<DropboxFolderMetadata> folder(const Json& value) const {
    static constexpr std::array<std::string_view, 4> kKeys = {"id", "name", "path_lower",
                                                              "path_display"};
    RETURN_IF_ERROR(refuse_repeats(value, kKeys));
    DropboxFolderMetadata folder;
    RETURN_IF_ERROR(
        noted(value, RecordReader("struct DropboxFolderMetadata")
                         .required("id", folder.id, as<std::string>())
                         .required("name", folder.name, as<std::string>())
                         .optional("path_lower", folder.path_lower, as<std::string>())
                         .optional("path_display", folder.path_display, as<std::string>())
                         .read(value)));
    return folder;
  }

  Result<DropboxDeletedMetadata> deleted(const Json& value) const {
    static constexpr std::array<std::string_view, 3> kKeys = {"name", "path_lower", "path_display"};
    RETURN_IF_ERROR(refuse_repeats(value, kKeys));
    DropboxDeletedMetadata deleted;
    RETURN_IF_ERROR(
        noted(value, RecordReader("struct DropboxDeletedMetadata")
                         .required("name", deleted.name, as<std::string>())
                         .optional("path_lower", deleted.path_lower, as<std::string>())
                         .optional("path_display", deleted.path_display, as<std::string>())
                         .read(value)));
    return deleted;
  }

  // Tagged by its member ".tag", which may stand anywhere; in the array form the tag comes
  // first and the selected record's members follow in order.
  Result<DropboxEntry> entry(const Json& value) const {
    static constexpr std::array<std::string_view, 1> kTag = {".tag"};
    static constexpr std::array<std::string_view, 3> kTags = {"file", "folder", "deleted"};
    const Json* tag = nullptr;
    if (value.is_object()) {
      RETURN_IF_ERROR(refuse_repeats(value, kTag));
      if (auto found = value.find(".tag"); found != value.end()) tag = &*found;
    } else if (value.is_array()) {
      if (!value.empty()) tag = &value.front();
    } else {
      return noted(value, fail_with<DropboxEntry>(
                              invalid_type(value, "internally tagged enum DropboxEntry")));
    }
    if (tag == nullptr) return noted(value, fail_with<DropboxEntry>(missing_field(".tag")));
    if (!tag->is_string()) {
      return noted(*tag, fail_with<DropboxEntry>(invalid_type(*tag, "variant identifier")));
    }
    const auto& name = tag->get_ref<const std::string&>();
    if (!value.is_array()) return noted(*tag, entry_fields(name, value, kTags));
    // The members after the tag, as a copy: a failure in the copy is placed in the body's array.
    const Json rest(value.begin() + 1, value.end());
    auto read = entry_fields(name, rest, kTags);
    if (failed_ == &rest) failed_ = &value;
    for (size_t i = 0; i < rest.size(); ++i) {
      if (failed_ == &rest[i]) failed_ = &value[i + 1];
    }
    return noted(*tag, std::move(read));
  }

  // The record that the tag `name` selects, read from `fields`.
  Result<DropboxEntry> entry_fields(const std::string& name, const Json& fields,
                                    std::span<const std::string_view, 3> tags) const {
    if (name == tags[0]) return file(fields);
    if (name == tags[1]) return folder(fields);
    if (name == tags[2]) return deleted(fields);
    return std::unexpected(unknown_variant(name, tags));
  }

  Result<DropboxListFolderResult> list_folder_result(const Json& value) const {
    static constexpr std::array<std::string_view, 3> kKeys = {"entries", "cursor", "has_more"};
    RETURN_IF_ERROR(refuse_repeats(value, kKeys));
    DropboxListFolderResult page;
    RETURN_IF_ERROR(noted(
        value, RecordReader("struct DropboxListFolderResult")
                   .required("entries", page.entries,
                             [this](const Json& member) {
                               return noted(member, read_each(member, [this](const Json& element) {
                                              return entry(element);
                                            }));
                             })
                   .required("cursor", page.cursor, as<std::string>())
                   .required("has_more", page.has_more, as<bool>())
                   .read(value)));
    return page;
  }

  Result<DropboxError> error(const Json& value) const {
    static constexpr std::array<std::string_view, 2> kKeys = {"error", "error_summary"};
    RETURN_IF_ERROR(refuse_repeats(value, kKeys));
    DropboxError error;
    RETURN_IF_ERROR(
        noted(value, RecordReader("struct DropboxError")
                         .optional("error", error.error, as<Json>())
                         .required("error_summary", error.error_summary, as<std::string>())
                         .read(value)));
    return error;
  }

  Result<DropboxName> name(const Json& value) const {
    static constexpr std::array<std::string_view, 1> kKeys = {"display_name"};
    RETURN_IF_ERROR(refuse_repeats(value, kKeys));
    DropboxName name;
    RETURN_IF_ERROR(noted(value, RecordReader("struct DropboxName")
                                     .required("display_name", name.display_name, as<std::string>())
                                     .read(value)));
    return name;
  }

  Result<DropboxUserInfo> user_info(const Json& value) const {
    static constexpr std::array<std::string_view, 3> kKeys = {"account_id", "name", "email"};
    RETURN_IF_ERROR(refuse_repeats(value, kKeys));
    DropboxUserInfo user;
    RETURN_IF_ERROR(noted(
        value, RecordReader("struct DropboxUserInfo")
                   .required("account_id", user.account_id, as<std::string>())
                   .required("name", user.name, [this](const Json& member) { return name(member); })
                   .required("email", user.email, as<std::string>())
                   .read(value)));
    return user;
  }

  Result<CreateFolderResponse> create_folder_response(const Json& value) const {
    static constexpr std::array<std::string_view, 1> kKeys = {"metadata"};
    RETURN_IF_ERROR(refuse_repeats(value, kKeys));
    CreateFolderResponse response;
    RETURN_IF_ERROR(
        noted(value, RecordReader("struct CreateFolderResponse")
                         .required("metadata", response.metadata,
                                   [this](const Json& member) { return folder(member); })
                         .read(value)));
    return response;
  }

  Result<CopyResponse> copy_response(const Json& value) const {
    static constexpr std::array<std::string_view, 1> kKeys = {"metadata"};
    RETURN_IF_ERROR(refuse_repeats(value, kKeys));
    CopyResponse response;
    RETURN_IF_ERROR(noted(value, RecordReader("struct CopyResponse")
                                     .required("metadata", response.metadata,
                                               [this](const Json& member) { return file(member); })
                                     .read(value)));
    return response;
  }

 private:
  const JsonDocument& document_;
  mutable const Json* failed_ = nullptr;
  mutable std::optional<std::string_view> repeated_key_;
};

// Parses the body (one JSON value, white space around it) and reads it; every failure says
// where in the body reading stopped (" at line L column C").
template <typename T>
Result<T> read_body(std::string_view body, Result<T> (BodyReader::*read)(const Json&) const) {
  ASSIGN_OR_RETURN(auto document, parse_json_text(body, SyntaxErrorPlace::kTrailingLineColumn));
  BodyReader reader(document);
  auto record = (reader.*read)(document.value());
  if (!record) return std::unexpected(reader.placed(body, record.error()));
  return record;
}

}  // namespace

Result<DropboxListFolderResult> read_dropbox_list_folder_result(std::string_view body) {
  return read_body(body, &BodyReader::list_folder_result);
}

Result<DropboxFileMetadata> read_dropbox_file_metadata(std::string_view body) {
  return read_body(body, &BodyReader::file);
}

Result<DropboxError> read_dropbox_error(std::string_view body) {
  return read_body(body, &BodyReader::error);
}

Result<DropboxUserInfo> read_dropbox_user_info(std::string_view body) {
  return read_body(body, &BodyReader::user_info);
}

Result<CreateFolderResponse> read_create_folder_response(std::string_view body) {
  return read_body(body, &BodyReader::create_folder_response);
}

Result<CopyResponse> read_copy_response(std::string_view body) {
  return read_body(body, &BodyReader::copy_response);
}

}  // namespace kendrivel::cloud
