/*
 * Carries out the object operations of the connector against one bucket and derives folder entries
 * from keys. Each operation builds an S3Request, hands it to send_s3_request and turns an
 * unsuccessful status into an error labelled with the S3 operation. A sweep alternates between
 * fetching a page, visiting its keys and taking the next token; prefix deletion is such a sweep
 * with the batch delete as its visitor. Nothing is kept between calls, so a failure midway leaves
 * the deletions already made in place. The helpers at the end work on keys and paths alone and
 * send nothing.
 */
#include "network/s3_objects.h"

#include "net/url.h"
#include "network/webdav_multistatus.h"
#include "util/text.h"
#include "util/expected_macros.h"

namespace kendrivel::network::s3 {

namespace {

using Kind = NetworkErrorKind;

// Bytes above 0x7E fail whether char is signed or not: a signed one is negative and falls under
// the first test, an unsigned one under the second. Space passes, and so does an empty text.
bool is_visible_ascii(std::string_view text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// The MD5 of an object's content, where its ETag is one. S3 makes the ETag of an object put in
// one piece (or copied) the MD5 of its content when it is stored in the clear or under SSE-S3;
// under SSE-KMS or a customer's key it is not, nor the ETag of a multipart upload (it ends in
// "-<parts>").
std::optional<std::string> content_md5_of(const net::Response& response) {
  const auto encryption = response.header("x-amz-server-side-encryption");
  // A response without the encryption header goes on like one with AES256; another value there, or
  // a customer key, gives no hash.
  if ((encryption && *encryption != "AES256") ||
      response.header("x-amz-server-side-encryption-customer-algorithm")) {
    return std::nullopt;
  }
  const auto etag = response.header("ETag");
  if (!etag) return std::nullopt;
  std::string_view value = *etag;
  // The size test keeps a single quote character from counting as both the opening and the closing
  // one.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  // The length alone turns away a multipart ETag: 32 hex digits followed by "-5" make 34
  // characters.
  if (value.size() != 32 ||
      value.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
    return std::nullopt;
  }
  return ascii_lower(value);
}

}  // namespace

// Meant for truncated pages only, since a missing token is an error here and not the end of the
// listing. The token is moved out of the page, so a caller that still needs it there has to put it
// back, as the enumeration does.
Result<std::string> next_continuation_token(ListPage& page, std::set<std::string>& seen,
                                                   std::string_view operation) {
  if (!page.next_continuation_token) {
    return network_fail(Kind::kOther,
                        "The server reported more results but returned no continuation token "
                        "({}). Refusing to treat a partial listing as a complete one.",
                        operation);
  }
  // The insert is both the test and the record: it copies the token into the set and reports false
  // when it was there already. It has to come before the move below.
  if (!seen.insert(*page.next_continuation_token).second) {
    return network_fail(Kind::kOther,
                        "The server gave a continuation token it had given before in this "
                        "listing ({}); the listing would never end.",
                        operation);
  }
  return std::move(*page.next_continuation_token);
}

Result<ListPage> list_objects_v2(const S3Clients& clients, const S3Config& config,
                                        std::string_view prefix,
                                        std::optional<std::string_view> delimiter,
                                        std::optional<std::string_view> continuation_token,
                                        int max_keys) {
  S3Request request{.method = "GET"};
  request.query = {{"list-type", "2"},
                   {"prefix", std::string(prefix)},
                   {"max-keys", std::to_string(max_keys)},
                   // A key may hold characters XML 1.0 cannot carry (U+0001, U+FFFE): asked for
                   // this way, S3 sends every key and prefix URL-encoded.
                   {"encoding-type", "url"}};
  if (delimiter) request.query.emplace_back("delimiter", std::string(*delimiter));
  if (continuation_token) {
    request.query.emplace_back("continuation-token", std::string(*continuation_token));
  }
  ASSIGN_OR_RETURN(auto response, send_s3_request(clients, config, request));
  if (!net::is_success(response.status)) {
    return std::unexpected(s3_error_from_response(response, "ListObjectsV2"));
  }
  return parse_list_bucket_result(response.body);
}

// A page is visited before its continuation is checked, so when a truncated page lacks a usable
// token its keys have been handled by the time the sweep fails. The visitor is also called for a
// page without keys, and it may change or empty the vector, which is built anew for each page.
Status sweep_keys(const S3Clients& clients, const S3Config& config, std::string_view prefix,
                         const std::function<Status(std::vector<std::string>& keys)>& visit) {
  std::set<std::string> seen;
  std::optional<std::string> token;
  for (;;) {
    auto page = list_objects_v2(clients, config, prefix, std::nullopt, token, kSweepPageSize);
    if (!page) return std::unexpected(page.error());
    std::vector<std::string> keys;
    keys.reserve(page->objects.size());
    // The keys are moved out to avoid copying them; from here on only the truncation flag and the
    // token of the page are used.
    for (ObjectSummary& object : page->objects) keys.push_back(std::move(object.key));
    if (auto visited = visit(keys); !visited) return visited;
    if (!page->is_truncated) return {};
    ASSIGN_OR_RETURN(auto next, next_continuation_token(*page, seen, "ListObjectsV2 sweep"));
    token = std::move(next);
  }
}

// The prefix is matched as plain text, not by path segment: "a/b" also covers "a/bc", so a folder
// has to be given with its closing slash. An empty prefix covers the whole bucket.
Status delete_prefix(const S3Clients& clients, const S3Config& config,
                            std::string_view prefix) {
  // The listing goes on after the keys before its position are gone: a continuation token
  // stands for a place in key order, not for the keys it has passed.
  return sweep_keys(clients, config, prefix,
                    [&](std::vector<std::string>& keys) { return delete_objects(clients, config, keys); });
}

Status copy_object(const S3Clients& clients, const S3Config& config,
                          std::string_view source_key, std::string_view destination_key) {
  S3Request request{.method = "PUT", .key = std::string(destination_key)};
  // Source and destination lie in the same bucket. The header value is "/bucket/key" in
  // URL-encoded form, with the bucket and the key encoded separately so that the slash between
  // them stays a separator.
  request.headers = {
      {"x-amz-copy-source", "/" + net::encode_query_component(config.bucket) + "/" + encode_key(source_key)}};
  ASSIGN_OR_RETURN(auto response, send_s3_request(clients, config, request));
  if (!net::is_success(response.status)) {
    return std::unexpected(s3_error_from_response(response, "CopyObject"));
  }
  // S3 can answer a copy with status 200 and still report a failure in the body, so success is
  // only certain once the body holds no error.
  if (auto error = parse_s3_error_body(response.body)) {
    return std::unexpected(classify_s3_error(200, error, std::nullopt, "CopyObject"));
  }
  return {};
}

Status delete_objects(const S3Clients& clients, const S3Config& config,
                             const std::vector<std::string>& all_keys) {
  // A key holding a character XML 1.0 cannot carry (U+0001, U+FFFE) cannot be named in a
  // Delete document: it is deleted on its own.
  std::vector<std::string> keys;
  keys.reserve(all_keys.size());
  for (const std::string& key : all_keys) {
    // Single deletions happen during this split, before the first batch is sent; if one fails, no
    // batch goes out.
    if (xml_can_carry(key)) {
      keys.push_back(key);
    } else if (auto deleted = delete_object(clients, config, key); !deleted) {
      return deleted;
    }
  }
  // With 2500 keys the batches start at 0, 1000 and 2000, and the last one ends at 2500. Without
  // keys no request is sent.
  for (size_t start = 0; start < keys.size(); start += kDeleteBatchSize) {
    const auto end = keys.begin() + static_cast<std::ptrdiff_t>(
                                        std::min(keys.size(), start + kDeleteBatchSize));
    auto body = build_delete_body({keys.begin() + static_cast<std::ptrdiff_t>(start), end});
    if (!body) return std::unexpected(body.error());
    // Taken once and used twice: in base64 as the checksum header and in hex as the payload hash.
    // The body is moved into the request as its last member, after the MD5 has been read from it;
    // hashing it later would hash a moved-from string.
    const std::string digest = sha256_bytes(*body);
    // Many S3-compatible stores refuse a multi-object delete without Content-MD5, which the
    // API has long asked for; the SHA-256 checksum is the newer form of the same check.
    S3Request request{.method = "POST",
                      .query = {{"delete", ""}},
                      .headers = {{"content-md5", base64(md5_bytes(*body))},
                                  {"x-amz-checksum-sha256", base64(digest)}},
                      .payload_hash = lower_hex(digest),
                      .body = std::move(*body)};
    ASSIGN_OR_RETURN(auto response, send_s3_request(clients, config, request));
    if (!net::is_success(response.status)) {
      return std::unexpected(s3_error_from_response(response, "DeleteObjects"));
    }
    ASSIGN_OR_RETURN(auto errors, parse_delete_result(response.body));
    // A multi-object delete answers with success even when single keys failed, and lists those in
    // its body. The first error other than a missing key ends the call, so later batches are not
    // sent, while other keys of this batch may be gone.
    for (const DeleteError& error : errors) {
      if (error.code == "NoSuchKey") continue;
      return std::unexpected(classify_s3_error(
          200, S3ErrorBody{error.code, fmt::format("{} ({})", error.message, error.key)},
          std::nullopt, "DeleteObjects"));
    }
  }
  return {};
}

Status delete_object(const S3Clients& clients, const S3Config& config,
                            std::string_view key) {
  auto response = send_s3_request(clients, config, {.method = "DELETE", .key = std::string(key)});
  if (!response) return std::unexpected(response.error());
  if (net::is_success(response->status) || response->status == 404) return {};
  return std::unexpected(s3_error_from_response(*response, "DeleteObject"));
}

// The listing comes before the HEAD request because only it can find a folder that has no marker,
// and because a folder has to win over a file of the same name. A file therefore costs two
// requests, a folder one.
Result<std::optional<RemoteEntry>> head_object(const S3Clients& clients,
                                                      const S3Config& config,
                                                      std::string_view path) {
  // Slashes at both ends are dropped, so "/a/b/" and "a/b" both become "/a/b". The root, given as
  // "" or "/", is answered as a folder without a request.
  std::string_view trimmed = path;
  while (trimmed.starts_with('/')) trimmed.remove_prefix(1);
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  if (trimmed.empty()) return folder_entry("", std::nullopt);
  const std::string entry_path = "/" + std::string(trimmed);
  ASSIGN_OR_RETURN(auto marker, folder_marker_key(config, entry_path));
  // One key is enough: the marker is a prefix of every key below it and so sorts first if it
  // exists. A different first key means the folder is only implied, and it then has no
  // modification time.
  auto page = list_objects_v2(clients, config, marker, std::nullopt, std::nullopt, 1);
  if (!page) return std::unexpected(page.error());
  if (!page->objects.empty()) {
    const ObjectSummary& first = page->objects.front();
    return folder_entry(entry_path,
                        first.key == marker ? first.modified_at : std::optional<int64_t>());
  }
  auto key = object_key(config, entry_path);
  if (!key) return std::unexpected(key.error());
  auto response = send_s3_request(clients, config, {.method = "HEAD", .key = *key});
  if (!response) return std::unexpected(response.error());
  if (response->status == 404) return std::optional<RemoteEntry>();
  if (!net::is_success(response->status)) {
    return std::unexpected(s3_error_from_response(*response, "HeadObject"));
  }
  RemoteEntry entry{.path = entry_path, .name = std::string(last_segment(entry_path))};
  // A length that is missing or holds other bytes leaves the size unset instead of failing the
  // stat; the date below is treated the same way.
  if (auto length = response->header("Content-Length"); length && is_visible_ascii(*length)) {
    entry.size = parse_listed_size(*length);
  }
  if (auto modified = response->header("Last-Modified"); modified && is_visible_ascii(*modified)) {
    entry.modified = parse_http_date(*modified);
  }
  if (auto md5 = content_md5_of(*response)) entry.hashes.push_back({HashKind::kMd5, *md5});
  return entry;
}

}  // namespace kendrivel::network::s3

namespace kendrivel::network {

// The result is a view into the given path and must not outlive it. A path ending in "/" gives an
// empty name.
std::string_view last_segment(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == path.npos ? path : path.substr(slash + 1);
}

RemoteEntry folder_entry(std::string_view path, std::optional<int64_t> modified) {
  return {.modified = modified,
          .path = std::string(path),
          .name = std::string(last_segment(path)),
          .is_dir = true};
}

// Appends to the entries already there, in the order of the folders.
void folder_entries(const std::vector<FolderSeen>& folders, std::vector<RemoteEntry>& entries) {
  for (const FolderSeen& folder : folders) entries.push_back(folder_entry(folder.path, folder.modified));
}

std::vector<std::string> ancestor_folder_paths(std::string_view path, size_t start) {
  std::vector<std::string> ancestors;
  // For "/a/b/c" from 1, the slashes at 2 and 4 give "/a" and "/a/b"; the path itself is not
  // included. Starting at 0 would also yield an empty string for the leading slash.
  for (size_t slash = path.find('/', start); slash != path.npos; slash = path.find('/', slash + 1)) {
    ancestors.emplace_back(path.substr(0, slash));
  }
  return ancestors;
}

// A file at "/a/b/c.txt" and a marker for "/a/b" both give "/a" and "/a/b". A key that has no path
// form gives an empty set.
std::set<std::string> folder_paths_for_key(const S3Config& config, std::string_view key) {
  auto path = path_of_key(config, key);
  if (!path) return {};
  auto ancestors = ancestor_folder_paths(path->path, 1);
  std::set<std::string> folders(ancestors.begin(), ancestors.end());
  if (path->folder_marker) folders.insert(path->path);
  return folders;
}

// The pointers refer to the elements of both lists, which must stay alive and unchanged while the
// result is used. The lists are joined, not sorted: the result is in key order only if the first
// list's keys come before the second's.
std::vector<const ObjectSummary*> without_temp_objects(const std::vector<ObjectSummary>& first,
                                                       const std::vector<ObjectSummary>& second) {
  std::vector<const ObjectSummary*> merged;
  merged.reserve(first.size() + second.size());
  for (const auto* list : {&first, &second}) {
    for (const ObjectSummary& object : *list) {
      if (!object.key.ends_with(kTemporaryUploadSuffix)) merged.push_back(&object);
    }
  }
  return merged;
}

}  // namespace kendrivel::network
