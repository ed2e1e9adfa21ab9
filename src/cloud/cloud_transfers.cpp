/*
 * Moves whole files between the local disk and a cloud account. A download goes through
 * fetch_to_temp, whose two-layer answer download_cloud_file_to_temp turns into the final texts. An
 * upload measures the file, then chooses by size between one request with the file as its body and
 * an upload session fed piece by piece from PieceReader; the provider's final metadata becomes an
 * UploadedCloudFile through cloud_file_from. The retry wraps the whole upload, so a repeated
 * attempt begins a new session at the first byte.
 */
#include "cloud/cloud_transfers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cloud/account_clients.h"
#include "cloud/cloud_error.h"
#include "cloud/cloud_retry.h"
#include "cloud/item_conversions.h"
#include "cloud/item_references.h"
#include "cloud/provider_requests.h"
#include "cloud/response_checks.h"
#include "net/url.h"
#include "platform/file_system.h"
#include "platform/mime_types.h"
#include "platform/system_error.h"
#include "util/expected_macros.h"
#include "util/json_text.h"
#include "util/rfc3339.h"
#include "util/unique_fd.h"

namespace kendrivel::cloud {

// The outer Result fails only when the client cannot be had; the download's own outcome, success
// or failure, is the value inside it. Callers must check both layers.
Result<Result<std::filesystem::path>> fetch_to_temp(models::CloudProvider provider,
                                                    std::string_view account_id,
                                                    std::string_view remote_ref,
                                                    std::string_view name, net::BodyTap* tap) {
  if (provider == models::CloudProvider::kDropbox) {
    ASSIGN_OR_RETURN(DropboxClient client, dropbox_client_for(account_id));
    return with_retry("cloud download",
                      [&] { return dropbox_download_to_temp(client, remote_ref, name, tap); });
  }
  ASSIGN_OR_RETURN(GraphClient client, graph_client_for(account_id));
  return with_retry("cloud download",
                    [&] { return download_item_to_temp(client, remote_ref, name, tap); });
}

namespace {

Error download_failure(const Error& error) {
  return error.context("Failed to download cloud file");
}

}  // namespace

Result<std::filesystem::path> download_cloud_file_to_temp(std::string_view account_id,
                                                          std::string_view remote_id,
                                                          std::string_view name,
                                                          models::CloudProvider provider,
                                                          net::BodyTap* tap) {
  // A client failure returns from here with its text unchanged; the branches below see only
  // failures of the download itself.
  ASSIGN_OR_RETURN(auto downloaded, fetch_to_temp(provider, account_id, remote_id, name, tap));
  if (downloaded) return std::move(*downloaded);
  const Error& error = downloaded.error();
  // The specific causes are sorted out before the general context is added: an expired sign-in and
  // a 404 get a fixed text, and a missing scope keeps its own.
  if (cloud_failure::is_auth_required(error)) {
    return fail(ErrorCode::kPermissionDenied, "Cloud authentication expired. Please reconnect.");
  }
  if (cloud_failure::is_missing_scope(error)) return std::unexpected(error);
  if (error.http_status() == 404) {
    return fail(ErrorCode::kNotFound, "File no longer exists in cloud storage");
  }
  return std::unexpected(download_failure(error));
}

namespace {

// Local file trouble is reported as a cloud failure with status 0. That is neither 429 nor 503, so
// the upload retry treats it as final.
Error local_failure(std::string_view what, const Error& error) {
  return cloud_failure::api(0, fmt::format("{}: {}", what, error.message()));
}

// A local file read piece by piece for an upload session: one piece in memory at a time.
class PieceReader {
 public:
  // The constructor cannot answer an error, so callers ask opened() before the first read.
  // O_CLOEXEC keeps the descriptor from passing to a program started by exec meanwhile.
  explicit PieceReader(const std::filesystem::path& path)
      : file_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

  // Must be asked right after construction: it reports the last system error, which a later
  // failing call could replace.
  Result<void> opened() const {
    if (file_.valid()) return {};
    return std::unexpected(local_failure("Failed to open file", platform::last_system_error()));
  }

  // Exactly `length` bytes from `offset`, as a request body.
  Result<std::string> read(uint64_t offset, uint64_t length) const {
    std::string bytes(length, '\0');
    size_t done = 0;
    // pread may give fewer bytes than asked, so the loop goes on from where it stopped. With
    // length 10 and a first read of 4, the second asks for 6 bytes at offset + 4.
    while (done < length) {
      const ssize_t n = ::pread(file_.get(), bytes.data() + done, length - done,
                                static_cast<off_t>(offset + done));
      // A signal interrupted the call before any byte was read, so the same read is made again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        return std::unexpected(
            local_failure("Failed to read file chunk", platform::last_system_error()));
      }
      // Zero means that the file ended before `length` bytes were read; without this test the loop
      // would never end.
      if (n == 0) {
        return std::unexpected(
            cloud_failure::api(0, "Failed to read file chunk: the file shrank while it was sent"));
      }
      done += static_cast<size_t>(n);
    }
    return bytes;
  }

 private:
  UniqueFd file_;
};

// --- Dropbox -------------------------------------------------------------------------------

std::string dropbox_target(std::string_view folder_ref, std::string_view name) {
  return child_path(folder_ref, name);
}

// Sends one content request and turns every status outside the success range into an error, so
// callers that get a Response need only read its body.
Result<net::Response> send_dropbox_content(const DropboxClient& client, std::string_view route,
                                                const nlohmann::json& argument,
                                                net::RequestBody body) {
  net::Request request = client.content_request(route, argument);
  request.headers.push_back({"Content-Type", "application/octet-stream"});
  request.body = std::move(body);
  auto response = client.send_content(request);
  if (!response) return response;
  if (!net::is_success(response->status)) return std::unexpected(check_dropbox_response(*response));
  return response;
}

Result<UploadedCloudFile> read_dropbox_upload(const net::Response& response,
                                                   std::string sent_path) {
  auto metadata = read_dropbox_file_metadata(response.body);
  if (!metadata) {
    return std::unexpected(cloud_failure::api(
        0, fmt::format("Failed to parse upload response: {}", metadata.error().message())));
  }
  return cloud_file_from(std::move(*metadata), std::move(sent_path));
}

// Files above the single-request limit go in an upload session: the pieces are appended to it,
// and the last call commits the whole file under its path at once.
Result<UploadedCloudFile> dropbox_session_upload(const DropboxClient& client,
                                                      const std::filesystem::path& file,
                                                      uint64_t size, const std::string& target,
                                                      bool fail_if_exists) {
  // The file is opened before the first request, so one that cannot be opened starts no session.
  // The one descriptor serves every piece, even if the path is replaced during the upload.
  const PieceReader reader(file);
  if (auto opened = reader.opened(); !opened) return std::unexpected(std::move(opened.error()));
  auto piece = [&](uint64_t offset, uint64_t length) { return reader.read(offset, length); };
  // With a piece size of 4 and a file of 10 bytes, start takes bytes 0 to 3, one append takes 4 to
  // 7, and finish takes the last 2.
  const uint64_t first = std::min(size, kDropboxSessionChunk);
  auto first_piece = piece(0, first);
  if (!first_piece) return std::unexpected(std::move(first_piece.error()));
  auto started = send_dropbox_content(client, "/files/upload_session/start", {{"close", false}},
                                      std::move(*first_piece));
  if (!started) return std::unexpected(std::move(started.error()));
  std::string session_id;
  try {
    // at() and get() throw for a discarded parse, a missing key or a value that is not a string;
    // the catch turns all of these into one failure text.
    session_id =
        parse_json_or_discarded<nlohmann::json>(started->body).at("session_id").get<std::string>();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(
        cloud_failure::api(0, fmt::format("Failed to parse upload session: {}", e.what())));
  }
  uint64_t offset = first;
  // The test is strict so that the last piece, even a full one, is left for finish: with pieces of
  // 4, a file of 8 bytes needs no append. `offset` never passes `size`, so the unsigned
  // subtraction cannot wrap.
  while (size - offset > kDropboxSessionChunk) {
    const nlohmann::json argument = {{"close", false},
                                     {"cursor", {{"offset", offset}, {"session_id", session_id}}}};
    auto next = piece(offset, kDropboxSessionChunk);
    if (!next) return std::unexpected(std::move(next.error()));
    auto appended =
        send_dropbox_content(client, "/files/upload_session/append_v2", argument, std::move(*next));
    if (!appended) return std::unexpected(std::move(appended.error()));
    // Moves on only after the append succeeded, because the next cursor must state how many bytes
    // the session already holds.
    offset += kDropboxSessionChunk;
  }
  // The target path and the rule for an existing file are first sent here; until now the session
  // has carried only bytes.
  const nlohmann::json argument = {{"commit", dropbox_upload_arg(target, fail_if_exists)},
                                   {"cursor", {{"offset", offset}, {"session_id", session_id}}}};
  auto last = piece(offset, size - offset);
  if (!last) return std::unexpected(std::move(last.error()));
  auto finished =
      send_dropbox_content(client, "/files/upload_session/finish", argument, std::move(*last));
  if (!finished) return std::unexpected(std::move(finished.error()));
  return read_dropbox_upload(*finished, target);
}

Result<UploadedCloudFile> dropbox_upload(const DropboxClient& client,
                                              const std::filesystem::path& file, uint64_t size,
                                              std::string_view folder_ref, std::string_view name,
                                              bool fail_if_exists) {
  std::string target = dropbox_target(folder_ref, name);
  // A file of exactly the limit still goes in a single request.
  if (size > kDropboxSingleUploadLimit) {
    return dropbox_session_upload(client, file, size, target, fail_if_exists);
  }
  auto response = send_dropbox_content(
      client, "/files/upload", dropbox_upload_arg(target, fail_if_exists), net::FileBody{file});
  if (!response) return std::unexpected(std::move(response.error()));
  return read_dropbox_upload(*response, std::move(target));
}

// --- OneDrive ------------------------------------------------------------------------------

// The URL of `name` inside the folder, followed by ":" and the action ("content",
// "createUploadSession").
std::string graph_child_url(const GraphClient& client, std::string_view folder_ref,
                            std::string_view name, std::string_view action) {
  // For the name "a.txt" and the action "content", the root gives "root:/a.txt:/content" and a
  // folder id "X1" gives "items/X1:/a.txt:/content".
  const std::string encoded_name = net::encode_query_component(name);
  if (is_root_reference(folder_ref)) {
    return fmt::format("{}/me/drive/root:/{}:/{}", client.base_url(), encoded_name, action);
  }
  if (folder_ref.starts_with('/')) {
    return fmt::format("{}/me/drive/root:/{}/{}:/{}", client.base_url(),
                       encode_graph_path(folder_ref), encoded_name, action);
  }
  return fmt::format("{}/me/drive/items/{}:/{}:/{}", client.base_url(),
                     net::encode_path_segment(folder_ref), encoded_name, action);
}

// `what` names the answer in the failure text, so that a simple upload and the last piece of a
// session can be told apart.
Result<DriveItem> read_uploaded_item(const net::Response& response, std::string_view what) {
  auto item = read_drive_item(std::string_view(response.body));
  if (!item) {
    return std::unexpected(
        cloud_failure::api(0, fmt::format("Failed to parse {}: {}", what, item.error().message())));
  }
  return std::move(*item);
}

Result<DriveItem> graph_simple_upload(const GraphClient& client,
                                           const std::filesystem::path& file,
                                           std::string_view folder_ref, std::string_view name,
                                           bool fail_if_exists) {
  // The clash rule travels in the query here, whereas a session puts it in the body of its
  // creation request. "fail" refuses a taken name and "replace" overwrites the item.
  net::Request request =
      client.request("PUT", fmt::format("{}?@microsoft.graph.conflictBehavior={}",
                                        graph_child_url(client, folder_ref, name, "content"),
                                        fail_if_exists ? "fail" : "replace"));
  request.headers.push_back({"Content-Type", "application/octet-stream"});
  request.body = net::FileBody{file};
  request.timeouts.total = kContentTransferTimeout;
  auto response = client.send_content(request);
  if (!response) return std::unexpected(std::move(response.error()));
  if (!net::is_success(response->status)) return std::unexpected(check_graph_response(*response));
  return read_uploaded_item(*response, "upload response");
}

// A session: the pieces go to the session's own address without the token, and the service
// commits the item only when the last byte has arrived, so a replaced item stays whole until
// then.
Result<DriveItem> graph_session_upload(const GraphClient& client,
                                            const std::filesystem::path& file, uint64_t size,
                                            std::string_view folder_ref, std::string_view name,
                                            bool fail_if_exists) {
  net::Request create =
      client.request("POST", graph_child_url(client, folder_ref, name, "createUploadSession"));
  create.headers.push_back({"Content-Type", "application/json"});
  create.body = upload_session_body(fail_if_exists).dump();
  auto created = client.send(create);
  if (!created) return std::unexpected(std::move(created.error()));
  if (!net::is_success(created->status)) return std::unexpected(check_graph_response(*created));
  auto session = read_upload_session(created->body);
  if (!session) {
    return std::unexpected(cloud_failure::api(
        0, fmt::format("Failed to parse upload session: {}", session.error().message())));
  }
  const PieceReader reader(file);
  if (auto opened = reader.opened(); !opened) return std::unexpected(std::move(opened.error()));
  // With pieces of 4 and a file of 10 bytes, the ranges sent are 0-3, 4-7 and 8-9. The loop header
  // has no step, since the offset moves on in the body.
  for (uint64_t offset = 0; offset < size;) {
    const uint64_t length = std::min(size - offset, kGraphSessionChunk);
    auto bytes = reader.read(offset, length);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    net::Request chunk;
    chunk.method = "PUT";
    chunk.url = session->upload_url;
    // The end of a Content-Range is inclusive, hence the - 1; `length` is at least 1 because
    // offset is below size.
    chunk.headers.push_back(
        {"Content-Range", fmt::format("bytes {}-{}/{}", offset, offset + length - 1, size)});
    chunk.body = std::move(*bytes);
    chunk.timeouts.connect = kProviderConnectTimeout;
    chunk.timeouts.total = kContentTransferTimeout;
    auto answer = client.send_content(chunk);
    if (!answer) return std::unexpected(std::move(answer.error()));
    offset += length;
    // A 200 or 201 ends the upload with the item in its body, a 202 leads to the next piece, and
    // any other status is an error.
    if (answer->status == 200 || answer->status == 201) {
      return read_uploaded_item(*answer, "final upload response");
    }
    if (answer->status != 202) return std::unexpected(check_graph_response(*answer));
  }
  return std::unexpected(
      cloud_failure::api(0,
                      "Failed to parse final upload response: the session took every byte "
                      "without returning the uploaded item"));
}

}  // namespace

UploadedCloudFile cloud_file_from(DropboxFileMetadata metadata, std::string sent_path) {
  UploadedCloudFile file;
  file.modified_at = parse_rfc3339_unix_seconds(metadata.client_modified);
  file.id = std::move(metadata.id);
  // The extension is read before the name is moved out below. "report.pdf" gives ".pdf", looked up
  // as "pdf"; "notes." gives a bare ".", which the size test leaves without a lookup.
  const std::string extension = std::filesystem::path(metadata.name).extension().string();
  if (extension.size() > 1) file.mime_type = platform::mime_type_for_extension(extension.substr(1));
  file.name = std::move(metadata.name);
  file.path = metadata.path_display.value_or(std::move(sent_path));
  file.size = metadata.size;
  file.hashes = content_hashes_of(metadata);
  return file;
}

UploadedCloudFile cloud_file_from(DriveItem item, std::string_view requested_name) {
  UploadedCloudFile file;
  if (item.last_modified_date_time) {
    file.modified_at = parse_rfc3339_unix_seconds(*item.last_modified_date_time);
  }
  file.id = std::move(item.id);
  // The name is settled first because the path below is built from it; the requested name fills in
  // when the answer has none.
  file.name = item.name.value_or(std::string(requested_name));
  file.path = drive_path(item.parent_reference, file.name);
  if (item.file) file.mime_type = item.file->mime_type;
  file.size = item.size.value_or(0);
  file.hashes = content_hashes_of(item);
  return file;
}

Result<UploadedCloudFile> upload_file_to_cloud(models::CloudProvider provider,
                                               const std::filesystem::path& local_file,
                                               std::string_view account_id,
                                               std::string_view folder_ref, std::string_view name,
                                               bool fail_if_exists) {
  // Adds the context to failures of the local file and of the upload; a client failure returns
  // through ASSIGN_OR_RETURN without it.
  auto failure = [](const Error& error) {
    return std::unexpected(error.context("Failed to upload file to cloud"));
  };
  // A repeat of an upload that arrived would meet its own file as a clash: only the answers by
  // which the service says it took nothing are tried again.
  if (provider == models::CloudProvider::kDropbox) {
    ASSIGN_OR_RETURN(DropboxClient client, dropbox_client_for(account_id));
    // Links are followed so that the size is that of the file whose bytes are sent. It is taken
    // once, before the retry, so every attempt makes the same choice between a single request and
    // a session.
    auto info = platform::entry_info(local_file, platform::Links::kFollow);
    if (!info) return failure(local_failure("Failed to read file metadata", info.error()));
    auto uploaded = with_retry(
        "cloud upload",
        [&] {
          return dropbox_upload(client, local_file, info->size, folder_ref, name, fail_if_exists);
        },
        {}, retry_verdict_if_unapplied);
    if (!uploaded) return failure(uploaded.error());
    return std::move(*uploaded);
  }
  ASSIGN_OR_RETURN(GraphClient client, graph_client_for(account_id));
  auto info = platform::entry_info(local_file, platform::Links::kFollow);
  if (!info) return failure(local_failure("Failed to read file metadata", info.error()));
  auto item = with_retry(
      "cloud upload",
      [&] {
        // Up to and including the limit the file goes in one PUT. Both ways answer a DriveItem, so
        // one conversion below serves them.
        return info->size <= kGraphSimpleUploadLimit
                   ? graph_simple_upload(client, local_file, folder_ref, name, fail_if_exists)
                   : graph_session_upload(client, local_file, info->size, folder_ref, name,
                                          fail_if_exists);
      },
      {}, retry_verdict_if_unapplied);
  if (!item) return failure(item.error());
  return cloud_file_from(std::move(*item), name);
}

}  // namespace kendrivel::cloud
