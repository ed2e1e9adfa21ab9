/*
 * Carries out the operations of an S3 source as object requests, although S3 itself stores keys
 * and no folders. Each operation that reaches the server parses its settings into a fresh
 * S3Config, forms its keys and then sends requests through clients_, so settings that fail to
 * parse cost no request. A folder is a set of keys below a common prefix, with or without an empty
 * marker object whose key ends in "/". Rename, move and copy all go through copy_tree, which
 * writes the copies first and deletes the source last.
 */
#include "network/s3_connector.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>

#include <spdlog/spdlog.h>

#include "network/descriptor.h"
#include "network/s3_config.h"
#include "network/s3_enumerate.h"
#include "network/s3_objects.h"
#include "util/utf8.h"
#include "util/expected_macros.h"

namespace kendrivel::network {

namespace {

using Kind = NetworkErrorKind;

constexpr uint64_t kSingleUploadLimit = 5ULL << 30;
constexpr size_t kHashBlock = 65536;

// ASCII letters, digits, "-", "." and "_" kept; one "_" for every other character.
std::string local_file_name(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    const Utf8Char c = decode_utf8_char(name, i);
    const char32_t p = c.code_point;
    // A slash is replaced as well, so the result stays a single file name: "été 1.txt" gives
    // "_t__1.txt".
    const bool keep = c.valid && ((p >= 'a' && p <= 'z') || (p >= 'A' && p <= 'Z') ||
                                  (p >= '0' && p <= '9') || p == '-' || p == '.' || p == '_');
    out += keep ? static_cast<char>(p) : '_';
    i += c.length;
  }
  return out;
}

// "/" and the path without its leading slashes; empty when nothing remains.
std::string rooted(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  return path.empty() ? std::string() : "/" + std::string(path);
}

Result<std::string> file_sha256_hex(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return network_fail(Kind::kOther, "Reading local file: {}", std::strerror(errno));
  Sha256Stream digest;
  std::string block(kHashBlock, '\0');
  // The last read comes up short and ends the loop, so gcount, not the block size, says how much
  // to hash. An empty file gives the digest of no bytes.
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    digest.update(std::string_view(block.data(), static_cast<size_t>(in.gcount())));
  }
  // Reaching the end also sets the stream's fail state; bad() is what tells a real read error from
  // it.
  if (in.bad()) return network_fail(Kind::kOther, "Reading local file: {}", std::strerror(errno));
  return lower_hex(digest.finish());
}

}  // namespace

ConnectorDescriptor S3Connector::descriptor() const { return s3_descriptor(); }

ConnectorEndpoint S3Connector::endpoint(const Json& config) const { return s3_endpoint(config); }

Result<ConnectionTestResult> S3Connector::test_connection(
    const ConnectorSettings& settings) const {
  ASSIGN_OR_RETURN(auto config, s3_config_of(settings));
  const std::string display = s3_endpoint(settings.config).display;
  spdlog::info("s3: testing connection to {} (region='{}', path_style={})", display,
               config.region, config.path_style);
  // Asks for at most one key below the base prefix. An empty listing is a success too, since the
  // test is about reaching the bucket and not about its contents.
  auto page =
      s3::list_objects_v2(clients_, config, config.base_prefix, "/", std::nullopt, 1);
  if (!page) {
    spdlog::error("s3: connection test failed for {}: {}", display, page.error().message());
    return std::unexpected(page.error());
  }
  spdlog::info("s3: connection test succeeded for {}", display);
  return ConnectionTestResult{
      .display_endpoint = display,
      .message = fmt::format("Bucket \"{}\" reachable ({})", config.bucket, config.region)};
}

Result<EnumeratePage> S3Connector::enumerate(const ConnectorSettings& settings,
                                                    std::optional<std::string_view> cursor) const {
  ASSIGN_OR_RETURN(auto config, s3_config_of(settings));
  return s3_enumerate(clients_, config, cursor);
}

// Lists one level: with the delimiter "/", S3 returns deeper keys as common prefixes instead of
// objects. All pages are read before the entries are built, because a folder on a late page can
// displace a file from an early one.
Result<std::vector<RemoteEntry>> S3Connector::list_children(
    const ConnectorSettings& settings, std::string_view path) const {
  ASSIGN_OR_RETURN(auto config, s3_config_of(settings));
  ASSIGN_OR_RETURN(auto prefix, listing_prefix(config, path));

  std::set<std::string> folder_set;
  std::vector<FolderSeen> folders;
  std::vector<RemoteEntry> files;
  std::optional<std::string> token;
  std::set<std::string> seen_tokens;
  for (;;) {
    auto page = s3::list_objects_v2(clients_, config, prefix, "/", token, s3::kSweepPageSize);
    if (!page) return std::unexpected(page.error());
    for (const std::string& common : page->common_prefixes) {
      auto folder = path_of_key(config, common);
      if (folder && folder_set.insert(folder->path).second) folders.push_back({folder->path, {}});
    }
    for (const ObjectSummary& object : page->objects) {
      // A key equal to the prefix is the listed folder's own marker, not a child of it. Keys with
      // the temporary upload suffix are left out as well.
      if (object.key == prefix || object.key.ends_with(kTemporaryUploadSuffix)) continue;
      auto key_path = path_of_key(config, object.key);
      if (!key_path) {
        spdlog::warn("s3 list: skipping key unrepresentable as a path: {}", object.key);
        continue;
      }
      if (key_path->folder_marker) {
        if (folder_set.insert(key_path->path).second) {
          folders.push_back({key_path->path, object.modified_at});
        }
        continue;
      }
      files.push_back({.size = object.size,
                       .modified = object.modified_at,
                       .path = key_path->path,
                       .name = std::string(last_segment(key_path->path))});
    }
    if (!page->is_truncated) break;
    ASSIGN_OR_RETURN(auto next, s3::next_continuation_token(*page, seen_tokens, "ListObjectsV2 delimiter listing"));
    token = std::move(next);
  }
  std::vector<RemoteEntry> entries;
  for (RemoteEntry& file : files) {
    // S3 can hold both "a" and "a/b", but a path is either a file or a folder. The file is
    // dropped, as its path would otherwise appear twice.
    if (folder_set.contains(file.path)) {
      spdlog::warn("s3 list: object and folder collide at '{}' — showing the folder", file.path);
    } else {
      entries.push_back(std::move(file));
    }
  }
  folder_entries(folders, entries);
  return entries;
}

Result<std::optional<RemoteEntry>> S3Connector::stat(const ConnectorSettings& settings,
                                                            std::string_view path) const {
  ASSIGN_OR_RETURN(auto config, s3_config_of(settings));
  auto entry = s3::head_object(clients_, config, path);
  // Absence is an answer here, not a failure: it becomes an empty value, while other errors are
  // passed on.
  if (!entry && entry.error().code() == ErrorCode::kNotFound) return std::optional<RemoteEntry>();
  return entry;
}

Result<std::filesystem::path> S3Connector::download(const ConnectorSettings& settings,
                                                    std::string_view remote_path,
                                                    const std::filesystem::path& local_dir,
                                                    net::BodyTap* tap) const {
  ASSIGN_OR_RETURN(auto config, s3_config_of(settings));
  auto key = object_key(config, remote_path);
  if (!key) return std::unexpected(key.error());

  std::string_view name = last_segment(remote_path);
  const std::string safe_name = local_file_name(name.empty() ? "download" : name);
  std::filesystem::path file;
  for (;;) {
    // The process id and the running number keep names apart between processes and between calls
    // on one connector. If a name is taken all the same, the loop goes on to the next number.
    file = local_dir / fmt::format("{}-{}-{}-{}", kS3DownloadPrefix, ::getpid(),
                                   download_sequence_.fetch_add(1), safe_name);
    // O_EXCL makes open fail on an existing name, so the file is this call's own from here on, and
    // mode 0600 keeps other users out. The descriptor only claims the name; the request is given
    // the path.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      break;
    }
    if (errno != EEXIST) {
      return network_fail(Kind::kOther, "Creating temp file: {}", std::strerror(errno));
    }
  }
  // Every failure after the file exists must go through here, or a partial file would stay behind.
  // The outcome of the removal is ignored so that the caller gets the error that caused it.
  auto fail = [&](Error error) -> Result<std::filesystem::path> {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return std::unexpected(std::move(error));
  };
  auto response = send_s3_request(
      clients_, config, {.method = "GET", .key = *key, .download_to = file, .download_tap = tap});
  if (!response) return fail(response.error());
  if (!net::is_success(response->status))
    return fail(s3_error_from_response(*response, "GetObject"));
  return file;
}

Result<RemoteEntry> S3Connector::upload(const ConnectorSettings& settings,
                                               const std::filesystem::path& local_file,
                                               std::string_view remote_path) const {
  ASSIGN_OR_RETURN(auto config, s3_config_of(settings));
  std::error_code error;
  const uint64_t size = std::filesystem::file_size(local_file, error);
  if (error) return network_fail(Kind::kOther, "Reading local file: {}", error.message());
  if (size > kSingleUploadLimit) {
    // Rounded up to a tenth, so that a file one byte over the limit is not reported as "5.0 GB":
    // slightly more than 50 tenths becomes 51, shown as 5.1.
    const double tenths = std::ceil(static_cast<double>(size) * 10 / (1ULL << 30));
    return network_fail(Kind::kOther,
                        "This file is {:.1f} GB, larger than the 5 GB single-upload limit for S3 "
                        "sources. Uploading it is not supported yet.",
                        tenths / 10);
  }
  // The hash goes with the request, so the file is read through once before sending. It must stay
  // unchanged until the upload ends, or the body no longer matches the hash.
  ASSIGN_OR_RETURN(auto hash, file_sha256_hex(local_file));
  auto key = object_key(config, remote_path);
  if (!key) return std::unexpected(key.error());
  auto response = send_s3_request(
      clients_, config,
      {.method = "PUT", .key = *key, .payload_hash = hash, .body = S3FileBody{local_file}});
  if (!response) return std::unexpected(response.error());
  if (!net::is_success(response->status)) {
    return std::unexpected(s3_error_from_response(*response, "PutObject"));
  }
  const std::string path = rooted(remote_path);
  // Built from what was sent, without asking the server again, so no modification time is set.
  return RemoteEntry{.size = size, .path = path, .name = std::string(last_segment(path))};
}

Status S3Connector::create_folder(const ConnectorSettings& settings,
                                         std::string_view path) const {
  ASSIGN_OR_RETURN(auto config, s3_config_of(settings));
  ASSIGN_OR_RETURN(auto marker, folder_marker_key(config, path));
  // S3 has no folders to create; an empty object whose key ends in "/" makes an empty folder show
  // up in listings. The root fails before this, having no key.
  auto response = send_s3_request(clients_, config,
                                  {.method = "PUT", .key = marker, .body = std::string()});
  if (!response) return std::unexpected(response.error());
  if (!net::is_success(response->status)) {
    return std::unexpected(s3_error_from_response(*response, "PutObject (folder marker)"));
  }
  return {};
}

Status S3Connector::remove(const ConnectorSettings& settings, std::string_view path) const {
  ASSIGN_OR_RETURN(auto config, s3_config_of(settings));
  ASSIGN_OR_RETURN(auto entry, s3::head_object(clients_, config, path));
  if (!entry) return network_fail(Kind::kNotFound, std::string(path));
  if (!(entry)->is_dir) {
    ASSIGN_OR_RETURN(auto key, object_key(config, path));
    return s3::delete_object(clients_, config, key);
  }
  ASSIGN_OR_RETURN(auto prefix, listing_prefix(config, path));
  // The folder's marker is the listing prefix itself, so the sweep takes it with the rest.
  return s3::delete_prefix(clients_, config, prefix);
}

// "/a/b.txt" renamed to "c.txt" gives the target "/a/c.txt"; a top-level "/b" has an empty parent
// and gives "/c". A name already in use is refused with kAlreadyExists.
Status S3Connector::rename(const ConnectorSettings& settings, std::string_view path,
                                  std::string_view new_name) const {
  const std::string p = rooted(path);
  const size_t slash = p.rfind('/');
  const std::string parent = slash == std::string::npos ? std::string() : p.substr(0, slash);
  return copy_tree(settings, path, parent + "/" + std::string(new_name), Replace::kNo, true);
}

Status S3Connector::move_entry(const ConnectorSettings& settings, std::string_view from,
                                      std::string_view to, Replace replace) const {
  return copy_tree(settings, from, to, replace, true);
}

Status S3Connector::copy_entry(const ConnectorSettings& settings, std::string_view from,
                                      std::string_view to, Replace replace) const {
  return copy_tree(settings, from, to, replace, false);
}

// Copies one object or a whole folder and, for a move, then checks the copy and deletes the
// source. Both ends are looked up before the first write, so a missing source, or an occupied
// destination under Replace::kNo, changes nothing.
Status S3Connector::copy_tree(const ConnectorSettings& settings, std::string_view from,
                                     std::string_view to, Replace replace,
                                     bool delete_source) const {
  ASSIGN_OR_RETURN(auto config, s3_config_of(settings));
  ASSIGN_OR_RETURN(auto source, s3::head_object(clients_, config, from));
  if (!source) return network_fail(Kind::kNotFound, std::string(from));
  ASSIGN_OR_RETURN(auto destination, s3::head_object(clients_, config, to));
  if (destination && replace == Replace::kNo) {
    return network_fail(Kind::kAlreadyExists, std::string(to));
  }

  if (!(source)->is_dir) {
    ASSIGN_OR_RETURN(auto from_key, object_key(config, from));
    ASSIGN_OR_RETURN(auto to_key, object_key(config, to));
    if (auto copied = s3::copy_object(clients_, config, from_key, to_key); !copied) {
      return copied;
    }
    if (!delete_source) return {};
    // The source goes only once its copy is there whole: a server may acknowledge a copy it
    // did not make.
    ASSIGN_OR_RETURN(auto arrived, s3::head_object(clients_, config, to));
    if (!arrived || (source->size && arrived->size && *arrived->size != *source->size)) {
      return std::unexpected(Error(ErrorCode::kDataLoss, "Move verification failed"));
    }
    return s3::delete_object(clients_, config, from_key);
  }

  // Decides whether a failed copy is rolled back. Where the destination existed, deleting its
  // prefix would take older objects too, so the partial copy is left there.
  const bool destination_was_absent = !destination;
  ASSIGN_OR_RETURN(auto source_prefix, listing_prefix(config, (source)->path));
  ASSIGN_OR_RETURN(auto destination_marker, folder_marker_key(config, to));
  // The source is swept while the copies are written: copies landing inside it would be
  // listed in their turn, without end.
  if (destination_marker.starts_with(source_prefix)) {
    return network_fail(Kind::kOther, "A folder cannot be copied or moved into itself: {}",
                        std::string(to));
  }
  size_t copied = 0;
  auto copy_page = [&](std::vector<std::string>& keys) -> Status {
    for (const std::string& key : keys) {
      // With the source prefix "photos/a/" and the destination "photos/b/", the key
      // "photos/a/x/1.jpg" becomes "photos/b/x/1.jpg". The source's own marker has nothing left
      // after the prefix and becomes the new folder's marker.
      const std::string target = destination_marker + key.substr(source_prefix.size());
      if (auto result = s3::copy_object(clients_, config, key, target); !result) return result;
      ++copied;
    }
    return {};
  };
  if (auto result = s3::sweep_keys(clients_, config, source_prefix, copy_page); !result) {
    // Everything below a destination that was absent is this copy's: sweeping it away needs no
    // list of what was copied.
    if (destination_was_absent && copied > 0) {
      spdlog::error(
          "s3: folder copy '{}' -> '{}' failed after {} key(s); rolling back the partial copy",
          from, to, copied);
      if (auto rollback = s3::delete_prefix(clients_, config, destination_marker); !rollback) {
        spdlog::error(
            "s3: rollback of the partial copy at '{}' failed ({}); {} object(s) may remain "
            "there",
            to, rollback.error().message(), copied);
      }
    }
    // The copy's own error is the answer even when the rollback failed too; that second failure is
    // only logged.
    return result;
  }
  if (copied == 0) return network_fail(Kind::kNotFound, std::string(from));
  if (!delete_source) return {};
  // The source goes only once as many keys are below the destination as were copied there: a
  // server may acknowledge copies it did not make. Counting keeps a folder of any size to the
  // memory of one page.
  size_t arrived = 0;
  RETURN_IF_ERROR(s3::sweep_keys(clients_, config, destination_marker,
                                 [&](std::vector<std::string>& keys) -> Status {
                                   arrived += keys.size();
                                   return {};
                                 }));
  // More keys than were copied is accepted, since a destination that existed may hold others: 3
  // copies beside 2 older objects count as 5.
  if (arrived < copied) {
    return std::unexpected(Error(ErrorCode::kDataLoss, "Move verification failed"));
  }
  return s3::delete_prefix(clients_, config, source_prefix);
}

}  // namespace kendrivel::network
