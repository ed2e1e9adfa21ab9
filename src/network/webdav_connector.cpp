/*
 * Carries out each file operation on a WebDAV source as one or more HTTP requests. A call parses
 * its settings into a WebDavConfig, turns source paths into URLs through guard_within_root, which
 * refuses a path that climbs above the root, and hands the request to propfind, list_folder_level
 * or send_webdav. Copy, move and rename share request_with_destination, and is_collection asks the
 * server first where the URL form depends on file or folder. Nothing about a source is kept
 * between calls in the object; commit_sync_state writes the sync's outcome to the catalogue.
 */
#include "network/webdav_connector.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/hmac.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <spdlog/spdlog.h>

#include "persistence/webdav_journal.h"
#include "util/expected_macros.h"

namespace kendrivel::network {

namespace {

using Kind = NetworkErrorKind;

// "docs/a.txt" gives "a.txt" and a path without "/" comes back whole. A path that ends in "/"
// gives an empty text.
std::string last_component(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == path.npos ? path : path.substr(slash + 1));
}

// A name safe in a local file name: ASCII letters, digits, "-", "." and "_"; "_" for any other
// byte of ASCII and for each other character.
std::string safe_file_name(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    auto byte = static_cast<unsigned char>(name[i]);
    size_t length = 1;
    // The lead byte tells how many bytes the UTF-8 character takes, so a whole character becomes
    // one "_". "Été 1.pdf" gives "_t__1.pdf": one "_" for each accented letter and one for the
    // space. A stray continuation byte counts as a character of its own.
    if (byte >= 0x80) {
      length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
      out += '_';
    } else {
      out += std::isalnum(byte) != 0 || byte == '-' || byte == '.' || byte == '_'
                 ? static_cast<char>(byte)
                 : '_';
    }
    // A character cut off at the end of the name claims more bytes than are left; the minimum
    // stops the index at the end instead of past it.
    i += std::min(length, name.size() - i);
  }
  return out;
}

// Printable ASCII without the space, 0x21 to 0x7E. upload() uses it to ignore a Location header
// with raw spaces, control bytes or non-ASCII bytes.
bool is_visible_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x21 && c <= 0x7E; });
}

std::string system_error_text(int error) { return std::strerror(error); }

}  // namespace

std::string compute_identity_fingerprint(std::string_view key, std::string_view canonical_endpoint,
                                         const Json& secrets) {
  std::string input(canonical_endpoint);
  // The byte 0xFF never occurs in valid UTF-8, so it marks where the endpoint ends and the secrets
  // begin; without it "ab" with "c" and "a" with "bc" would hash alike. A change to this layout
  // gives every source a new fingerprint.
  input += '\xFF';
  input += secrets.dump();
  input += '\xFF';
  // Sized for the largest digest OpenSSL has; SHA-256 fills 32 bytes of it, and `length` keeps the
  // unused rest out of the hex text, which is 64 characters long.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data(), &length);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

WebDavConnector::WebDavConnector(WebDavClients clients, std::optional<persistence::Database> db,
                                 std::shared_ptr<const IdentityKeySource> identity_key)
    : clients_(std::move(clients)), db_(std::move(db)), identity_key_(std::move(identity_key)) {}

ConnectorDescriptor WebDavConnector::descriptor() const { return webdav_descriptor(); }

ConnectorEndpoint WebDavConnector::endpoint(const Json& config) const {
  return webdav_endpoint(config);
}

Result<ConnectionTestResult> WebDavConnector::test_connection(
    const ConnectorSettings& settings) const {
  ASSIGN_OR_RETURN(auto config, webdav_config_of(settings));
  // root_url holds no user information, so this text brings no password into the log lines below.
  const std::string url = config.root_url.text();
  spdlog::info("webdav: testing connection to {} (trust_self_signed={})", url,
               config.allow_untrusted_cert);
  spdlog::debug("webdav: connecting to {} as user='{}'", url, config.username);
  // Depth "0" asks about the root alone, so the test does not list its children however many there
  // are.
  auto listed = propfind(clients_, config, config.root_url, "0");
  if (!listed) {
    spdlog::error("webdav: connection test failed for {}: {}", url, listed.error().message());
    return std::unexpected(listed.error());
  }
  spdlog::info("webdav: connection test succeeded for {}", url);
  return ConnectionTestResult{.display_endpoint = webdav_endpoint(settings.config).display};
}

// Asks the server with a depth 0 PROPFIND, so each call costs a request. False means "not known to
// be a folder": a refused path, a failed request and an empty answer give it as well as a plain
// file does. The callers then use the URL without the trailing "/" and let their own request
// report the error.
bool WebDavConnector::is_collection(const WebDavConfig& config, std::string_view path) const {
  auto url = guard_within_root(config.root_url, path, true);
  if (!url) return false;
  auto entries = propfind(clients_, config, *url, "0");
  return entries && !entries->empty() && entries->front().entry.is_dir;
}

// An empty optional says that the path is not there, or is hidden; an error says that this could
// not be found out. Callers must keep the two apart.
Result<std::optional<RemoteEntry>> WebDavConnector::stat(const ConnectorSettings& settings,
                                                                std::string_view path) const {
  ASSIGN_OR_RETURN(auto config, webdav_config_of(settings));
  ASSIGN_OR_RETURN(auto url, guard_within_root(config.root_url, path, false));
  auto entries = propfind(clients_, config, url, "0");
  if (!entries) {
    // A 403 on a path hides it as well as a 404 does; refused credentials are a failure.
    const Error& refused = entries.error();
    if (refused.code() == ErrorCode::kNotFound || refused.http_status() == 403) return std::nullopt;
    return std::unexpected(entries.error());
  }
  // An answer that lists no usable entry also counts as absent, and front() below needs at least
  // one.
  if (entries->empty()) return std::nullopt;
  RemoteEntry entry = std::move(entries->front().entry);
  // The entry takes the path as the caller wrote it and not as the server spelled it, so the two
  // compare equal.
  entry.path = std::string(path);
  entry.name = last_component(path);
  return entry;
}

Result<std::vector<RemoteEntry>> WebDavConnector::list_children(
    const ConnectorSettings& settings, std::string_view path) const {
  ASSIGN_OR_RETURN(auto config, webdav_config_of(settings));
  ASSIGN_OR_RETURN(auto level, list_folder_level(clients_, config, path));
  std::vector<RemoteEntry> children;
  children.reserve(level.children.size());
  // Only the plain entry is passed on; the other WebDAV data of each child is dropped with
  // `level`.
  for (DavEntry& child : level.children) children.push_back(std::move(child.entry));
  return children;
}

// Sends COPY or MOVE, which differ only in the method name. Both paths are checked against the
// root before that request goes out, though is_collection may already have asked about `from`.
Status WebDavConnector::request_with_destination(const ConnectorSettings& settings,
                                                        std::string_view method,
                                                        std::string_view from,
                                                        std::string_view to,
                                                        Replace replace) const {
  ASSIGN_OR_RETURN(auto config, webdav_config_of(settings));
  // The type of the source decides the form of both URLs: a folder has a trailing "/" on source
  // and target alike, a file on neither.
  const bool collection = is_collection(config, from);
  ASSIGN_OR_RETURN(auto source, guard_within_root(config.root_url, from, collection));
  ASSIGN_OR_RETURN(auto target, guard_within_root(config.root_url, to, collection));
  // Destination carries the full URL of the target. Overwrite is sent in both cases because RFC
  // 4918 takes a missing header as "T", which would let the server replace an existing target.
  auto response = send_webdav(clients_, config,
                              {.method = std::string(method),
                               .url = source.text(),
                               .headers = {{"Destination", target.text()},
                                           {"Overwrite", replace == Replace::kYes ? "T" : "F"}}});
  if (!response) return std::unexpected(response.error());
  if (webdav_change_applied(response->status)) return {};
  // RFC 4918: with Overwrite F an existing destination fails the precondition.
  if (response->status == 412 && replace == Replace::kNo) {
    return network_fail(Kind::kAlreadyExists, std::string(to));
  }
  return std::unexpected(webdav_change_error(*response, method));
}

Status WebDavConnector::copy_entry(const ConnectorSettings& settings, std::string_view from,
                                          std::string_view to, Replace replace) const {
  return request_with_destination(settings, "COPY", from, to, replace);
}

Status WebDavConnector::move_entry(const ConnectorSettings& settings, std::string_view from,
                                          std::string_view to, Replace replace) const {
  return request_with_destination(settings, "MOVE", from, to, replace);
}

// A rename is a MOVE within the same parent: "docs/a.txt" with "b.txt" goes to "docs/b.txt", and
// "a.txt" at the root goes to "b.txt". It never replaces, so a name already taken ends as
// kAlreadyExists.
Status WebDavConnector::rename(const ConnectorSettings& settings, std::string_view path,
                                      std::string_view new_name) const {
  size_t slash = path.rfind('/');
  std::string parent(slash == path.npos ? std::string_view() : path.substr(0, slash));
  std::string target = parent.empty() ? std::string(new_name) : parent + "/" + std::string(new_name);
  return request_with_destination(settings, "MOVE", path, target, Replace::kNo);
}

Status WebDavConnector::create_folder(const ConnectorSettings& settings,
                                             std::string_view path) const {
  ASSIGN_OR_RETURN(auto config, webdav_config_of(settings));
  auto url = guard_within_root(config.root_url, path, true);
  if (!url) return std::unexpected(url.error());
  auto response = send_webdav(clients_, config, {.method = "MKCOL", .url = url->text()});
  if (!response) return std::unexpected(response.error());
  // RFC 4918 answers MKCOL on a URL that already exists with 405, so asking for a folder that is
  // already there succeeds and the call can be repeated.
  if (webdav_change_applied(response->status) || response->status == 405) return {};
  return std::unexpected(webdav_change_error(*response, "MKCOL"));
}

Status WebDavConnector::remove(const ConnectorSettings& settings,
                                      std::string_view path) const {
  ASSIGN_OR_RETURN(auto config, webdav_config_of(settings));
  // is_collection runs before the DELETE to pick the URL form. DELETE on a collection takes
  // everything below it along, so no walk over the children is needed.
  auto url = guard_within_root(config.root_url, path, is_collection(config, path));
  if (!url) return std::unexpected(url.error());
  auto response = send_webdav(clients_, config, {.method = "DELETE", .url = url->text()});
  if (!response) return std::unexpected(response.error());
  if (webdav_change_applied(response->status)) return {};
  // A path already gone is reported as kNotFound and not as success; a caller that does not mind
  // must handle that itself.
  if (response->status == 404) return network_fail(Kind::kNotFound, std::string(path));
  return std::unexpected(webdav_change_error(*response, "DELETE"));
}

Result<std::filesystem::path> WebDavConnector::download(const ConnectorSettings& settings,
                                                        std::string_view remote_path,
                                                        const std::filesystem::path& local_dir,
                                                        net::BodyTap* tap) const {
  ASSIGN_OR_RETURN(auto config, webdav_config_of(settings));
  auto url = guard_within_root(config.root_url, remote_path, false);
  if (!url) return std::unexpected(url.error());

  // A fresh file of our own: created exclusively, never through a link, readable by us alone.
  std::filesystem::path file;
  // Tries new names until one is free. Only EEXIST repeats the loop, for example when an earlier
  // process with the same id left a file behind; another error, such as a missing directory, would
  // come back each time and is returned.
  for (;;) {
    // The process id separates running processes and the sequence number the downloads within one,
    // so two files of the same name do not collide. The first download in process 4242 of "docs/a
    // b.txt" ends in "-4242-0-a_b.txt" after the prefix.
    file = local_dir / fmt::format("{}-{}-{}-{}", kWebDavDownloadPrefix, ::getpid(),
                                   download_sequence_.fetch_add(1),
                                   safe_file_name(last_component(remote_path)));
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      break;
    }
    if (errno != EEXIST) {
      return network_fail(Kind::kOther, "Writing temp file: {}", system_error_text(errno));
    }
  }
  // Both failure paths below call this, so a failed download leaves no file for the caller to
  // find. If the removal itself fails it is only logged, and the caller still gets the error of
  // the request.
  auto remove_partial = [&] {
    std::error_code error;
    if (!std::filesystem::remove(file, error) || error) {
      spdlog::warn("webdav: could not remove the partial download {}: {}", file.string(),
                   error ? error.message() : "it was not there");
    }
  };

  // The answer is written to `file` by path, into the file created above, whose descriptor is
  // already closed.
  auto response =
      send_webdav(clients_, config,
                  {.method = "GET", .url = url->text(), .download_to = file, .download_tap = tap});
  if (!response) {
    remove_partial();
    return std::unexpected(response.error());
  }
  if (!net::is_success(response->status)) {
    remove_partial();
    return std::unexpected(webdav_answer_error(*response, "GET"));
  }
  // From here on the file is the caller's to move or delete.
  return file;
}

// Sends the file with PUT and follows redirects itself, repeating method and body at the new URL.
// The loop ends with a final reply to judge, or with none when the redirects ran out.
Result<RemoteEntry> WebDavConnector::upload(const ConnectorSettings& settings,
                                                   const std::filesystem::path& local_file,
                                                   std::string_view remote_path) const {
  constexpr int kRedirectLimit = 3;
  ASSIGN_OR_RETURN(auto config, webdav_config_of(settings));
  auto url = guard_within_root(config.root_url, remote_path, false);
  if (!url) return std::unexpected(url.error());
  net::Url current = std::move(*url);

  auto local_size = [&]() -> Result<uint64_t> {
    std::error_code error;
    uint64_t size = std::filesystem::file_size(local_file, error);
    if (error) return network_fail(Kind::kOther, "Reading local file: {}", error.message());
    return size;
  };

  std::optional<net::Response> final_reply;
  // Attempts 0 to 3 make at most four PUTs: three redirects are followed, and a fourth, answered
  // on attempt 3, leaves the loop with `final_reply` still empty.
  for (int attempt = 0; attempt <= kRedirectLimit; ++attempt) {
    // Read before each attempt so that a missing or unreadable size ends the upload as a local
    // error before a request is sent. The number itself is not used here.
    RETURN_IF_ERROR(local_size());
    auto response = send_webdav(clients_, config,
                                {.method = "PUT",
                                 .url = current.text(),
                                 .body = net::FileBody{local_file}});
    if (!response) return std::unexpected(response.error());
    auto location = response->header("Location");
    std::optional<net::Url> target;
    if (response->status >= 300 && response->status <= 399 && location &&
        is_visible_ascii(*location)) {
      // Location may be relative, so it is resolved against the URL just used, not against the
      // root. One that does not resolve leaves `target` empty.
      if (auto resolved = current.resolve(*location)) target = std::move(*resolved);
    }
    // No redirect to follow: whatever the status is, success or error, it is judged after the
    // loop.
    if (!target) {
      final_reply = std::move(*response);
      break;
    }
    // Compared with the configured root and not with the previous hop. Following a redirect to
    // another host, port or scheme would send the file's contents, and the request made with this
    // source's settings, to a server the user did not configure.
    if (!target->same_origin(config.root_url)) {
      spdlog::warn("webdav: PUT {} redirected off-origin to {}; not following", current.text(),
                   target->text());
      final_reply = std::move(*response);
      break;
    }
    spdlog::info("webdav: PUT {} redirected to {}", current.text(), target->text());
    current = std::move(*target);
  }
  if (!final_reply) {
    return network_fail(Kind::kOther, "PUT redirected more than {} times", kRedirectLimit);
  }
  if (!webdav_change_applied(final_reply->status)) {
    return std::unexpected(webdav_change_error(*final_reply, "PUT"));
  }
  // The entry is built from the local file, without another request to the server, so its size is
  // what the file has after the transfer.
  auto size = local_size();
  if (!size) return std::unexpected(size.error());
  return RemoteEntry{.size = *size,
                     .path = std::string(remote_path),
                     .name = last_component(remote_path),
                     .is_dir = false};
}

// Makes the folder entity tags gathered by a sync the valid ones and counts the sync. Without a
// catalogue or a source id there is no journal, and the call succeeds without doing anything.
Status WebDavConnector::commit_sync_state(const ConnectorSettings& settings) const {
  if (!db_ || !settings.source_id) return {};
  const int64_t source_id = *settings.source_id;
  // This comes first and its failure ends the call, so the counter never moves for tags that were
  // not committed.
  auto promoted = persistence::promote_folder_etags(*db_, source_id);
  if (!promoted) {
    return network_fail(Kind::kOther, "Committing WebDAV ETag journal: {}",
                        promoted.error().message());
  }
  // Starts at 1 for the sync being committed, which stands when no earlier state can be read.
  uint32_t count = 1;
  if (auto state = persistence::read_webdav_source_state(*db_, source_id); state && *state) {
    // Stays at the maximum instead of wrapping to 0, which would look like a source just walked in
    // full.
    count = (*state)->syncs_since_full_walk == UINT32_MAX ? UINT32_MAX
                                                          : (*state)->syncs_since_full_walk + 1;
  }
  // The tags are already committed at this point, so a counter that cannot be stored is logged and
  // does not fail the sync.
  if (auto set = persistence::set_syncs_since_full_walk(*db_, source_id, count); !set) {
    spdlog::warn("webdav: could not update the full-walk counter: {}", set.error().message());
  }
  spdlog::info("webdav: committed {} folder ETag(s); {} sync(s) since the last full walk",
               *promoted, count);
  return {};
}

}  // namespace kendrivel::network
