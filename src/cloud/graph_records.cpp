/*
 * Turns Microsoft Graph JSON into typed records. The functions that take a body hand
 * read_whole_body the BodyReader method for the wanted record, while the overload for a parsed
 * value builds a BodyReader itself. A method that reads keys first refuses repeated ones, then
 * fills a local struct through RecordReader, passing nested objects to the private methods. An
 * error ends the read at once, so a half-filled struct is not returned. drive_path works on the
 * result, joining a parent reference and a name into one path.
 */
#include "cloud/graph_records.h"

#include <array>

#include "cloud/record_reading.h"
#include "net/url.h"

namespace kendrivel::cloud {

namespace {

// The records of one parsed body; every object is checked for a repeated key of the record
// read from it.
class BodyReader {
 public:
  explicit BodyReader(const JsonDocument& document) : document_(document) {}

  // Only a missing `id` makes an item unreadable for want of a key. The facets and the parent
  // reference go through their own methods, and an error inside one of them fails the whole item.
  Result<DriveItem> drive_item(const Json& value) const {
    // A key read below must also stand in this list, or a second copy of it would go unnoticed.
    // "size" is listed although the RecordReader chain does not name it, because read_size picks
    // it up later.
    static constexpr std::array<std::string_view, 9> kKeys = {
        "id",     "name",    "size", "lastModifiedDateTime", "file",
        "folder", "deleted", "root", "parentReference"};
    RETURN_IF_ERROR(refuse_repeated_keys(document_, value, kKeys));
    DriveItem item;
    RETURN_IF_ERROR(
        RecordReader("struct DriveItem")
            .required("id", item.id)
            .optional("name", item.name)
            .optional("lastModifiedDateTime", item.last_modified_date_time)
            .optional("file", item.file, [this](const Json& member) { return file_info(member); })
            .optional(
                "folder", item.folder,
                [](const Json& member) { return facet<FolderInfo>(member, "struct FolderInfo"); })
            .optional(
                "deleted", item.deleted,
                [](const Json& member) { return facet<DeletedInfo>(member, "struct DeletedInfo"); })
            .optional("root", item.root,
                      [](const Json& member) { return facet<RootInfo>(member, "struct RootInfo"); })
            .optional("parentReference", item.parent_reference,
                      [this](const Json& member) { return parent_ref(member); })
            .read(value));
    // Runs after the chain has accepted the value, and cannot fail the item.
    read_size(value, item);
    return item;
  }

  // Both links are optional, so a page that carries neither is still read; telling a middle page
  // from the last one is left to the caller. Elements go through drive_item with the same
  // document, which gives each of them its own check for repeated keys.
  Result<DeltaResponse> delta_response(const Json& value) const {
    static constexpr std::array<std::string_view, 3> kKeys = {"value", "@odata.nextLink",
                                                              "@odata.deltaLink"};
    RETURN_IF_ERROR(refuse_repeated_keys(document_, value, kKeys));
    DeltaResponse page;
    RETURN_IF_ERROR(RecordReader("struct DeltaResponse")
                        .required("value", page.value,
                                  [this](const Json& member) {
                                    return read_each(member, [this](const Json& element) {
                                      return drive_item(element);
                                    });
                                  })
                        .optional("@odata.nextLink", page.next_link)
                        .optional("@odata.deltaLink", page.delta_link)
                        .read(value));
    return page;
  }

  // A session without an upload URL is refused; the expiry is kept as the text received and is not
  // parsed here.
  Result<UploadSession> upload_session(const Json& value) const {
    static constexpr std::array<std::string_view, 2> kKeys = {"uploadUrl", "expirationDateTime"};
    RETURN_IF_ERROR(refuse_repeated_keys(document_, value, kKeys));
    UploadSession session;
    RETURN_IF_ERROR(RecordReader("struct UploadSession")
                        .required("uploadUrl", session.upload_url)
                        .optional("expirationDateTime", session.expiration_date_time)
                        .read(value));
    return session;
  }

  Result<MeResponse> me_response(const Json& value) const {
    static constexpr std::array<std::string_view, 3> kKeys = {"id", "displayName",
                                                              "userPrincipalName"};
    RETURN_IF_ERROR(refuse_repeated_keys(document_, value, kKeys));
    MeResponse me;
    RETURN_IF_ERROR(RecordReader("struct MeResponse")
                        .required("id", me.id)
                        .required("displayName", me.display_name)
                        .optional("userPrincipalName", me.user_principal_name)
                        .read(value));
    return me;
  }

 private:
  // An empty `file` object still gives a FileInfo, so `item.file` is set while both of its members
  // are empty.
  Result<FileInfo> file_info(const Json& value) const {
    static constexpr std::array<std::string_view, 2> kKeys = {"mimeType", "hashes"};
    RETURN_IF_ERROR(refuse_repeated_keys(document_, value, kKeys));
    FileInfo file;
    RETURN_IF_ERROR(RecordReader("struct FileInfo")
                        .optional("mimeType", file.mime_type)
                        .optional("hashes", file.hashes,
                                  [this](const Json& member) { return file_hashes(member); })
                        .read(value));
    return file;
  }

  // The hash texts are kept as received; content_hashes_of brings the hexadecimal one to lower
  // case.
  Result<FileHashes> file_hashes(const Json& value) const {
    static constexpr std::array<std::string_view, 2> kKeys = {"quickXorHash", "sha1Hash"};
    RETURN_IF_ERROR(refuse_repeated_keys(document_, value, kKeys));
    FileHashes hashes;
    RETURN_IF_ERROR(RecordReader("struct FileHashes")
                        .optional("quickXorHash", hashes.quick_xor_hash)
                        .optional("sha1Hash", hashes.sha1_hash)
                        .read(value));
    return hashes;
  }

  // The path stays percent-encoded in the record, and drive_path decodes it.
  Result<ParentRef> parent_ref(const Json& value) const {
    static constexpr std::array<std::string_view, 2> kKeys = {"id", "path"};
    RETURN_IF_ERROR(refuse_repeated_keys(document_, value, kKeys));
    ParentRef parent;
    RETURN_IF_ERROR(RecordReader("struct ParentRef")
                        .optional("id", parent.id)
                        .optional("path", parent.path)
                        .read(value));
    return parent;
  }

  // One item's size that cannot be read leaves that item's size unknown; it never fails the
  // page the item came in, and never becomes a negative count of bytes.
  static void read_size(const Json& value, DriveItem& item) {
    // An absent or null size leaves `size` empty and the flag false. A size of 1024 is stored, and
    // -1 leaves `size` empty with the flag true.
    const auto size = value.find("size");
    if (size == value.end() || size->is_null()) return;
    item.size = read_byte_count(*size);
    item.size_unreadable = !item.size;
  }

  // A facet without fields: any object, or an empty array.
  template <typename Facet>
  static Result<Facet> facet(const Json& value, std::string_view expected) {
    // With no fields named, the reader checks only the shape of the value. No key is read, so
    // there is no repeated-key check either.
    RETURN_IF_ERROR(RecordReader(std::string(expected)).read(value));
    return Facet{};
  }

  // Held by reference: the document must outlive the reader.
  const JsonDocument& document_;
};

}  // namespace

Result<DriveItem> read_drive_item(std::string_view body) {
  return read_whole_body(body, &BodyReader::drive_item);
}

// `value` must be part of `document`, since the repeated-key check is given both.
Result<DriveItem> read_drive_item(const JsonDocument& document, const Json& value) {
  return BodyReader(document).drive_item(value);
}

Result<DeltaResponse> read_delta_response(std::string_view body) {
  return read_whole_body(body, &BodyReader::delta_response);
}

Result<UploadSession> read_upload_session(std::string_view body) {
  return read_whole_body(body, &BodyReader::upload_session);
}

Result<MeResponse> read_me_response(std::string_view body) {
  return read_whole_body(body, &BodyReader::me_response);
}

// In "/drive/root:/My%20Docs" the marker "root:" starts at 7, so the folder begins at 7 + 5 = 12
// and is "/My%20Docs". For "/drive/root:" nothing follows the marker, the folder is empty and only
// "/" and the name remain.
std::string drive_path(const std::optional<ParentRef>& parent, std::string_view name) {
  std::string_view folder;
  if (parent && parent->path) {
    const std::string_view given = *parent->path;
    if (size_t root = given.find("root:"); root != std::string_view::npos) {
      folder = given.substr(root + 5);
    }
  }
  // The parent's path is percent-encoded.
  std::string path = net::percent_decode(folder);
  // The name is added after decoding because it is plain text already: a file really called
  // "a%20b" must keep its name.
  path += '/';
  path += name;
  return path;
}

}  // namespace kendrivel::cloud
