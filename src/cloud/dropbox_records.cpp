#include "cloud/dropbox_records.h"

#include <array>

#include "cloud/record_reading.h"

namespace kendrivel::cloud {

namespace {

// A record read from one parsed body: its members may be records again, and every object of
// the body is checked for a repeated key of the record read from it.
class BodyReader {
 public:
  explicit BodyReader(const JsonDocument& document) : document_(document) {}

  Result<DropboxFileMetadata> file(const Json& value) const {
    static constexpr std::array<std::string_view, 7> kKeys = {
        "id", "name", "path_lower", "path_display", "size", "client_modified", "server_modified"};
    RETURN_IF_ERROR(refuse_repeated_keys(document_, value, kKeys));
    DropboxFileMetadata file;
    RETURN_IF_ERROR(RecordReader("struct DropboxFileMetadata")
                        .required("id", file.id)
                        .required("name", file.name)
                        .optional("path_lower", file.path_lower)
                        .optional("path_display", file.path_display)
                        .required("size", file.size,
                                  [&file](const Json& member) -> Result<uint64_t> {
                                    // One file's unreadable size is that file's alone.
                                    auto count = read_byte_count(member);
                                    file.size_unreadable = !count;
                                    return count.value_or(0);
                                  })
                        .required("client_modified", file.client_modified)
                        .required("server_modified", file.server_modified)
                        .read(value));
    return file;
  }

  Result<DropboxFolderMetadata> folder(const Json& value) const {
    static constexpr std::array<std::string_view, 4> kKeys = {"id", "name", "path_lower",
                                                              "path_display"};
    RETURN_IF_ERROR(refuse_repeated_keys(document_, value, kKeys));
    DropboxFolderMetadata folder;
    RETURN_IF_ERROR(RecordReader("struct DropboxFolderMetadata")
                        .required("id", folder.id)
                        .required("name", folder.name)
                        .optional("path_lower", folder.path_lower)
                        .optional("path_display", folder.path_display)
                        .read(value));
    return folder;
  }

  Result<DropboxDeletedMetadata> deleted(const Json& value) const {
    static constexpr std::array<std::string_view, 3> kKeys = {"name", "path_lower", "path_display"};
    RETURN_IF_ERROR(refuse_repeated_keys(document_, value, kKeys));
    DropboxDeletedMetadata deleted;
    RETURN_IF_ERROR(RecordReader("struct DropboxDeletedMetadata")
                        .required("name", deleted.name)
                        .optional("path_lower", deleted.path_lower)
                        .optional("path_display", deleted.path_display)
                        .read(value));
    return deleted;
  }

  // Tagged by its member ".tag", which may stand anywhere; in the array form the tag comes
  // first and the selected record's members follow in order.
  Result<DropboxEntry> entry(const Json& value) const {
    static constexpr std::array<std::string_view, 1> kTag = {".tag"};
    static constexpr std::array<std::string_view, 3> kTags = {"file", "folder", "deleted"};
    const Json* tag = nullptr;
    Json rest;
    const Json* fields = &value;
    if (value.is_object()) {
      RETURN_IF_ERROR(refuse_repeated_keys(document_, value, kTag));
      if (auto found = value.find(".tag"); found != value.end()) tag = &*found;
    } else if (value.is_array()) {
      if (!value.empty()) tag = &value.front();
      rest = Json(value.begin() + (value.empty() ? 0 : 1), value.end());
      fields = &rest;
    } else {
      return std::unexpected(invalid_type(value, "internally tagged enum DropboxEntry"));
    }
    if (tag == nullptr) return std::unexpected(missing_field(".tag"));
    if (!tag->is_string()) return std::unexpected(invalid_type(*tag, "variant identifier"));
    const auto& name = tag->get_ref<const std::string&>();
    if (name == kTags[0]) return file(*fields);
    if (name == kTags[1]) return folder(*fields);
    if (name == kTags[2]) return deleted(*fields);
    return std::unexpected(unknown_variant(name, kTags));
  }

  Result<DropboxListFolderResult> list_folder_result(const Json& value) const {
    static constexpr std::array<std::string_view, 3> kKeys = {"entries", "cursor", "has_more"};
    RETURN_IF_ERROR(refuse_repeated_keys(document_, value, kKeys));
    DropboxListFolderResult page;
    RETURN_IF_ERROR(RecordReader("struct DropboxListFolderResult")
                        .required("entries", page.entries,
                                  [this](const Json& member) {
                                    return read_each(member, [this](const Json& element) {
                                      return entry(element);
                                    });
                                  })
                        .required("cursor", page.cursor)
                        .required("has_more", page.has_more)
                        .read(value));
    return page;
  }

  Result<DropboxError> error(const Json& value) const {
    static constexpr std::array<std::string_view, 2> kKeys = {"error", "error_summary"};
    RETURN_IF_ERROR(refuse_repeated_keys(document_, value, kKeys));
    DropboxError error;
    RETURN_IF_ERROR(RecordReader("struct DropboxError")
                        .optional("error", error.error)
                        .required("error_summary", error.error_summary)
                        .read(value));
    return error;
  }

  Result<DropboxName> name(const Json& value) const {
    static constexpr std::array<std::string_view, 1> kKeys = {"display_name"};
    RETURN_IF_ERROR(refuse_repeated_keys(document_, value, kKeys));
    DropboxName name;
    RETURN_IF_ERROR(
        RecordReader("struct DropboxName").required("display_name", name.display_name).read(value));
    return name;
  }

  Result<DropboxUserInfo> user_info(const Json& value) const {
    static constexpr std::array<std::string_view, 3> kKeys = {"account_id", "name", "email"};
    RETURN_IF_ERROR(refuse_repeated_keys(document_, value, kKeys));
    DropboxUserInfo user;
    RETURN_IF_ERROR(
        RecordReader("struct DropboxUserInfo")
            .required("account_id", user.account_id)
            .required("name", user.name, [this](const Json& member) { return name(member); })
            .required("email", user.email)
            .read(value));
    return user;
  }

  Result<CreateFolderResponse> create_folder_response(const Json& value) const {
    static constexpr std::array<std::string_view, 1> kKeys = {"metadata"};
    RETURN_IF_ERROR(refuse_repeated_keys(document_, value, kKeys));
    CreateFolderResponse response;
    RETURN_IF_ERROR(RecordReader("struct CreateFolderResponse")
                        .required("metadata", response.metadata,
                                  [this](const Json& member) { return folder(member); })
                        .read(value));
    return response;
  }

  Result<CopyResponse> copy_response(const Json& value) const {
    static constexpr std::array<std::string_view, 1> kKeys = {"metadata"};
    RETURN_IF_ERROR(refuse_repeated_keys(document_, value, kKeys));
    CopyResponse response;
    RETURN_IF_ERROR(RecordReader("struct CopyResponse")
                        .required("metadata", response.metadata,
                                  [this](const Json& member) { return file(member); })
                        .read(value));
    return response;
  }

 private:
  const JsonDocument& document_;
};

}  // namespace

Result<DropboxListFolderResult> read_dropbox_list_folder_result(std::string_view body) {
  return read_whole_body(body, &BodyReader::list_folder_result);
}

Result<DropboxFileMetadata> read_dropbox_file_metadata(std::string_view body) {
  return read_whole_body(body, &BodyReader::file);
}

Result<DropboxError> read_dropbox_error(std::string_view body) {
  return read_whole_body(body, &BodyReader::error);
}

Result<DropboxUserInfo> read_dropbox_user_info(std::string_view body) {
  return read_whole_body(body, &BodyReader::user_info);
}

Result<CreateFolderResponse> read_create_folder_response(std::string_view body) {
  return read_whole_body(body, &BodyReader::create_folder_response);
}

Result<CopyResponse> read_copy_response(std::string_view body) {
  return read_whole_body(body, &BodyReader::copy_response);
}

}  // namespace kendrivel::cloud
