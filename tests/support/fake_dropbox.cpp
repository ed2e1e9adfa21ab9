/*
 * Serves a Dropbox account held in memory, so that a client can be tested against its HTTP routes.
 * install registers the routes; a request passes intercepted, then call, which checks token, scope
 * and headers, then the route's own method, and the pace function sees the reply last. The methods
 * work on entries_, keyed by lower-cased path, and note changes in journal_, from which listing
 * cursors later report what changed. Route methods and the helpers they call expect mutex_ to be
 * held, while the public methods that fill or read the account take it themselves.
 */
#include "support/fake_dropbox.h"

#include <openssl/sha.h>

#include <algorithm>

#include <fmt/format.h>

#include "support/url_text.h"
#include "util/text.h"

namespace kendrivel::testing {

namespace {

using OJson = nlohmann::ordered_json;

constexpr size_t kHashBlock = 4 * 1024 * 1024;

// Makes the keys of entries_, since paths are compared without regard to letter case:
// "/Docs/A.txt" and "/docs/a.TXT" both give "/docs/a.txt". The spelling to show is kept in
// path_display.
std::string lower(std::string_view path) { return unicode_lower(path); }

// "/a/b.txt" gives "/a", and "/a" gives "", the root. Code that climbs the tree stops at that
// empty result.
std::string parent_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string_view::npos ? "" : std::string(path.substr(0, slash));
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is the name.
std::string name_of(std::string_view path) { return std::string(path.substr(path.rfind('/') + 1)); }

std::string hex(const unsigned char* bytes, size_t size) {
  std::string text;
  for (size_t i = 0; i < size; ++i) text += fmt::format("{:02x}", bytes[i]);
  return text;
}

// Dropbox's content hash: SHA-256 over the SHA-256 of each 4 MiB block.
std::string content_hash(std::string_view content) {
  // Holds the raw 32-byte digests, not their hexadecimal text. Content of 5 MiB gives a block of 4
  // MiB and one of 1 MiB, so 64 bytes are hashed again, and the result has 64 hexadecimal digits.
  // Empty content has no block, and the final hash is then taken over nothing.
  std::string block_hashes;
  for (size_t at = 0; at < content.size(); at += kHashBlock) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    std::string_view block = content.substr(at, kHashBlock);
    SHA256(reinterpret_cast<const unsigned char*>(block.data()), block.size(), digest);
    block_hashes.append(reinterpret_cast<const char*>(digest), sizeof digest);
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(block_hashes.data()), block_hashes.size(), digest);
  return hex(digest, sizeof digest);
}

Reply json_reply(unsigned status, const OJson& body, HttpFields headers = {}) {
  headers.emplace_back("Content-Type", "application/json");
  return Reply{.status = status, .headers = std::move(headers), .body = body.dump()};
}

// A route error: 409 with the summary and the tagged error.
Reply route_error(std::string_view summary, OJson error) {
  return json_reply(409, {{"error_summary", summary}, {"error", std::move(error)}});
}

OJson tagged(std::string_view tag) { return {{".tag", tag}}; }

OJson lookup_not_found(std::string_view field) {
  // The tag names the field that carries the detail: "path" gives {".tag": "path", "path":
  // {".tag": "not_found"}}.
  return {{".tag", field}, {field, tagged("not_found")}};
}

// A malformed call: 400 with a plain-text explanation.
Reply bad_call(std::string_view route, std::string_view why) {
  return Reply{.status = 400,
               .headers = {{"Content-Type", "text/plain; charset=utf-8"}},
               .body = fmt::format("Error in call to API function \"{}\": {}", route, why)};
}

Reply auth_error(std::string_view tag, OJson error = {}) {
  if (error.is_null()) error = tagged(tag);
  return json_reply(401, {{"error_summary", fmt::format("{}/...", tag)}, {"error", error}},
                    {{"WWW-Authenticate", "Bearer realm=\"Dropbox-API\""}});
}

// "" is the root; anything else begins with "/" and does not end with one.
std::optional<std::string> path_argument(const OJson& arguments, std::string_view field,
                                         std::string& why) {
  // An empty result means the argument is refused, and why then holds the text for the 400 reply.
  auto found = arguments.find(field);
  if (found == arguments.end()) {
    why = fmt::format("request body: missing required field '{}'", field);
    return std::nullopt;
  }
  if (!found->is_string()) {
    why = fmt::format("request body: {}: expected string, got {}", field, found->type_name());
    return std::nullopt;
  }
  std::string path = found->get<std::string>();
  if (path == "/") {
    why = fmt::format(
        "request body: {}: Specify the root folder as an empty string rather than as \"/\".",
        field);
    return std::nullopt;
  }
  // The reference's PathOrId: a path, an "id:" or an "ns:" form.
  if (!path.empty() && !path.starts_with("id:") && !path.starts_with("ns:") &&
      (path.front() != '/' || path.back() == '/')) {
    // Reached by "docs/a.txt", which lacks the leading slash, and by "/docs/", which ends with
    // one. A text that begins with "id:" or "ns:" passes on its form alone; whether an entry
    // answers to it is for the route to find out.
    why = fmt::format(
        "request body: {}: '{}' did not match pattern '(/(.|[\\r\\n])*)?|id:.*|(ns:[0-9]+(/.*)?)'",
        field, path);
    return std::nullopt;
  }
  return path;
}

}  // namespace

FakeDropbox::FakeDropbox() { install(); }

FakeDropbox::FakeDropbox(const TestCertificates& tls) : server_(tls) { install(); }

std::string FakeDropbox::host() const { return fmt::format("127.0.0.1:{}", server_.port()); }

// Registers the upload routes, the revocation of a token and the routes that take JSON arguments.
// Each handler copies its table row, because the tables are local to this function and gone when
// the first request arrives.
void FakeDropbox::install() {
  server_.meet_faults(faults_);
  // The scope is what call compares with the denied ones. With content set, the arguments come in
  // the Dropbox-API-Arg header instead of the body. A null handle marks the account route, which
  // takes no arguments.
  const struct {
    const char* route;
    const char* scope;
    bool content;
    Reply (FakeDropbox::*handle)(std::string_view, const OJson&);
  } routes[] = {
      {"files/list_folder", "files.metadata.read", false, &FakeDropbox::list_folder},
      {"files/list_folder/continue", "files.metadata.read", false,
       &FakeDropbox::list_folder_continue},
      {"files/get_metadata", "files.metadata.read", false, &FakeDropbox::get_metadata},
      {"files/delete_v2", "files.content.write", false, &FakeDropbox::delete_v2},
      {"files/move_v2", "files.content.write", false, &FakeDropbox::move_v2},
      {"files/copy_v2", "files.content.write", false, &FakeDropbox::copy_v2},
      {"files/create_folder_v2", "files.content.write", false, &FakeDropbox::create_folder_v2},
      {"files/search_v2", "files.metadata.read", false, &FakeDropbox::search_v2},
      {"files/search/continue_v2", "files.metadata.read", false, &FakeDropbox::search_continue_v2},
      {"files/download", "files.content.read", true, &FakeDropbox::download},
      {"users/get_current_account", "account_info.read", false, nullptr},
  };
  const struct {
    const char* route;
    Reply (FakeDropbox::*handle)(std::string_view, const OJson&, const std::string&);
  } uploads[] = {
      {"files/upload", &FakeDropbox::upload},
      {"files/upload_session/start", &FakeDropbox::session_start},
      {"files/upload_session/append_v2", &FakeDropbox::session_append},
      {"files/upload_session/finish", &FakeDropbox::session_finish},
  };
  for (const auto& route : uploads) {
    serve(fmt::format("/2/{}", route.route), [this, route](const ServedRequest& request) {
      // Asked before the lock is taken and before the token is checked, so an interceptor can
      // answer in place of any of the checks, and the route's method does not run.
      if (auto reply = intercepted(request)) return std::move(*reply);
      std::lock_guard lock(mutex_);
      Reply refusal = call(request, route.route, "files.content.write", true);
      if (refusal.status != 0) return refusal;
      // A content-upload endpoint takes its body as application/octet-stream and refuses a
      // request that names no type, as any other.
      auto type = request.header("Content-Type");
      if (!type || (*type != "application/octet-stream" &&
                    *type != "text/plain; charset=dropbox-cors-hack")) {
        return bad_call(route.route, fmt::format("Bad HTTP \"Content-Type\" header: \"{}\".  "
                                                 "Expecting one of \"application/octet-stream\", "
                                                 "\"text/plain; charset=dropbox-cors-hack\".",
                                                 type.value_or("")));
      }
      // call has already refused a request without this header, so it can be dereferenced. With
      // exceptions off, malformed JSON parses to a discarded value, which is not an object and is
      // refused just below.
      OJson arguments = OJson::parse(*request.header("Dropbox-API-Arg"), nullptr, false);
      if (!arguments.is_object()) {
        return bad_call(route.route, "request body: could not decode input as JSON");
      }
      return (this->*route.handle)(route.route, arguments, request.body);
    });
  }
  // Revoking ends the token's grant: Dropbox answers null and refuses the token from then on.
  serve("/2/auth/token/revoke", [this](const ServedRequest& request) {
    if (auto reply = intercepted(request)) return std::move(*reply);
    std::lock_guard lock(mutex_);
    Reply refusal = call(request, "auth/token/revoke", "", false);
    if (refusal.status != 0) return refusal;
    // The 7 characters dropped are "Bearer ", which call has checked. A later request with this
    // token finds no entry and gets invalid_access_token, not expired_access_token.
    tokens_.erase(request.header("Authorization")->substr(7));
    return Reply{.headers = {{"Content-Type", "application/json"}}, .body = "null"};
  });
  for (const auto& route : routes) {
    serve(fmt::format("/2/{}", route.route), [this, route](const ServedRequest& request) {
      if (auto reply = intercepted(request)) return std::move(*reply);
      std::lock_guard lock(mutex_);
      Reply refusal = call(request, route.route, route.scope, route.content);
      if (refusal.status != 0) return refusal;
      // Stays null when the body is empty, so a route that needs arguments refuses an empty body
      // in the same way as one that is not a JSON object.
      OJson arguments;
      if (route.content) {
        arguments = OJson::parse(*request.header("Dropbox-API-Arg"), nullptr, false);
      } else if (!request.body.empty()) {
        arguments = OJson::parse(request.body, nullptr, false);
      }
      // Has to come before the object check, since a request for the account may have an empty
      // body.
      if (route.handle == nullptr) return current_account();
      if (!arguments.is_object()) {
        return bad_call(route.route, "request body: could not decode input as JSON");
      }
      return (this->*route.handle)(route.route, arguments);
    });
  }
}

// The pace function runs when the handler has returned and given up the lock. The account has
// therefore already changed by the time pace delays or alters the reply, and a slow one does not
// hold the lock. It is copied under the lock because a test may replace it meanwhile.
void FakeDropbox::serve(const std::string& path, Handler handler) {
  server_.route("POST", path, [this, handler = std::move(handler)](const ServedRequest& request) {
    Reply reply = handler(request);
    std::function<void(const ServedRequest&, Reply&)> pace;
    {
      std::lock_guard lock(mutex_);
      pace = pace_;
    }
    if (pace) pace(request, reply);
    return reply;
  });
}

void FakeDropbox::pace(std::function<void(const ServedRequest&, Reply&)> pace) {
  std::lock_guard lock(mutex_);
  pace_ = std::move(pace);
}

// Copies the function under the lock and calls it without, so that an interceptor may itself call
// methods of this object that take the lock, such as add_file or expire_token. An empty result
// lets the request go on to its route.
std::optional<Reply> FakeDropbox::intercepted(const ServedRequest& request) {
  std::function<std::optional<Reply>(const ServedRequest&)> intercept;
  {
    std::lock_guard lock(mutex_);
    intercept = intercept_;
  }
  if (!intercept) return std::nullopt;
  return intercept(request);
}

void FakeDropbox::intercept(std::function<std::optional<Reply>(const ServedRequest&)> answer) {
  std::lock_guard lock(mutex_);
  intercept_ = std::move(answer);
}

// What every call is checked for before its route runs; status 0 lets it through.
Reply FakeDropbox::call(const ServedRequest& request, std::string_view route,
                        std::string_view scope, bool content) {
  // The checks run from the outside in: a missing or misshapen Authorization header is a 400, an
  // unknown or expired token and a denied scope are a 401, and only then are the headers for the
  // arguments looked at. A request with several errors gets the first of these.
  auto authorization = request.header("Authorization");
  if (!authorization) {
    return bad_call(
        route, "Must provide HTTP header \"Authorization\" or URL parameter \"authorization\".");
  }
  if (!authorization->starts_with("Bearer ")) {
    return bad_call(route,
                    "Invalid authorization value in HTTP header \"Authorization\": "
                    "\"Bearer <oauth2-access-token>\".");
  }
  auto token = tokens_.find(authorization->substr(7));
  if (token == tokens_.end()) return auth_error("invalid_access_token");
  // The mapped value is true for an expired token, so an expired token stays known while a revoked
  // one is gone.
  if (token->second) return auth_error("expired_access_token");
  if (denied_scopes_.contains(std::string(scope))) {
    return auth_error("missing_scope", {{".tag", "missing_scope"}, {"required_scope", scope}});
  }
  if (content) {
    if (!request.header("Dropbox-API-Arg")) {
      return bad_call(route,
                      "Must provide HTTP header \"Dropbox-API-Arg\" or URL parameter \"arg\".");
    }
    // Content routes leave here: their body is file content, so the rule on JSON types below does
    // not apply, and the upload handlers check the type themselves.
    return Reply{.status = 0};
  }
  auto type = request.header("Content-Type");
  const bool json_type =
      type && (*type == "application/json" || *type == "application/json; charset=utf-8" ||
               *type == "text/plain; charset=dropbox-cors-hack");
  // An empty body needs no type, so a call without arguments passes without the header.
  if (!request.body.empty() && !json_type) {
    return bad_call(route,
                    fmt::format("Bad HTTP \"Content-Type\" header: \"{}\".  Expecting one "
                                "of \"application/json\", \"application/json; "
                                "charset=utf-8\", \"text/plain; charset=dropbox-cors-hack\".",
                                type.value_or("")));
  }
  return Reply{.status = 0};
}

void FakeDropbox::set_account(std::string account_id, std::string display_name, std::string email) {
  std::lock_guard lock(mutex_);
  account_id_ = std::move(account_id);
  display_name_ = std::move(display_name);
  email_ = std::move(email);
}

void FakeDropbox::accept_token(std::string token) {
  std::lock_guard lock(mutex_);
  // Also makes a token valid again that expire_token had marked.
  tokens_[std::move(token)] = false;
}

void FakeDropbox::expire_token(const std::string& token) {
  std::lock_guard lock(mutex_);
  // The token need not have been accepted before; it is then known from the start as expired.
  tokens_[token] = true;
}

void FakeDropbox::deny_scope(std::string scope) {
  std::lock_guard lock(mutex_);
  denied_scopes_.insert(std::move(scope));
}

// Builds the refusal as a Fault for a test to put in the way of a request. The wait goes both into
// the body and into the Retry-After header, so a client may read either; without a value neither
// names one.
Fault FakeDropbox::throttling(std::optional<uint64_t> retry_after) {
  OJson error = {{"reason", tagged("too_many_requests")}};
  HttpFields headers;
  if (retry_after) {
    error["retry_after"] = *retry_after;
    headers.emplace_back("Retry-After", std::to_string(*retry_after));
  }
  Reply reply = json_reply(429, {{"error_summary", "too_many_requests/..."}, {"error", error}},
                           std::move(headers));
  return {
      .status = reply.status, .headers = std::move(reply.headers), .body = std::move(reply.body)};
}

void FakeDropbox::set_page_size(size_t size) {
  std::lock_guard lock(mutex_);
  page_size_ = size;
}

std::string FakeDropbox::next_id() {
  // The counter also numbers cursors, searches and upload sessions, so ids are unique but need not
  // follow one another without gaps.
  return fmt::format("id:a4ayc_80_OEAAAAAAAAA{:03}", counter_++);
}

// Hexadecimal and at least nine digits long, as Dropbox's revisions are.
std::string FakeDropbox::next_rev() { return fmt::format("015f9a1b2{:09x}", revisions_++); }

// For "/a/b/c" it looks at "/a", "/a/b" and "/a/b/c" in turn and adds those that are missing, each
// with its own change record. Parents are thus recorded before what lies in them. Whatever already
// sits at a path is left as it is, with its id and its spelling.
void FakeDropbox::make_folders(std::string_view path) {
  std::string walked;
  for (std::string_view name : split_path(path)) {
    walked += "/";
    walked += name;
    if (!entries_.contains(lower(walked))) {
      entries_[lower(walked)] = Entry{.path_display = walked, .id = next_id(), .folder = true};
      record_upsert(lower(walked));
    }
  }
}

void FakeDropbox::add_folder(std::string_view path) {
  std::lock_guard lock(mutex_);
  make_folders(path);
}

void FakeDropbox::add_file(std::string_view path, std::string content,
                           std::string client_modified) {
  std::lock_guard lock(mutex_);
  make_folders(parent_of(path));
  // Writing over an existing path builds a new entry with a new id and revision; edit_file is the
  // way to change content and keep the id.
  entries_[lower(path)] = Entry{.path_display = std::string(path),
                                .id = next_id(),
                                .content = std::move(content),
                                .client_modified = std::move(client_modified),
                                .rev = next_rev()};
  record_upsert(lower(path));
}

void FakeDropbox::edit_file(std::string_view path, std::string content) {
  std::lock_guard lock(mutex_);
  // The file has to exist, since at throws for an unknown path. The id and client_modified stay,
  // and only the content and the revision change.
  Entry& entry = entries_.at(lower(path));
  entry.content = std::move(content);
  entry.rev = next_rev();
  record_upsert(lower(path));
}

void FakeDropbox::remove(std::string_view path) {
  std::lock_guard lock(mutex_);
  remove_key(lower(path));
}

void FakeDropbox::move(std::string_view from, std::string_view to) {
  std::lock_guard lock(mutex_);
  make_folders(parent_of(to));
  move_key(from, to);
}

void FakeDropbox::reset_cursors() {
  std::lock_guard lock(mutex_);
  // Listing cursors handed out so far now get the reset error, and the client has to list again
  // from the start. The entries, the journal and the search cursors are untouched.
  cursors_.clear();
}

std::map<std::string, FakeDropbox::Entry> FakeDropbox::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

void FakeDropbox::remove_key(const std::string& key) {
  // Copied first, since the entry is gone by the time the change is recorded.
  const std::string display = entries_.at(key).path_display;
  std::erase_if(entries_, [&](const auto& entry) {
    // The added slash keeps neighbours apart: removing "/docs" takes "/docs/a.txt" with it but not
    // "/docs2". The whole subtree leaves a single record, that of its top path.
    return entry.first == key || entry.first.starts_with(key + "/");
  });
  journal_.push_back({key, display});
}

// The entries below the moved one move along. The feed reports
// the moved entries at their new paths, then the old path as deleted.
void FakeDropbox::move_key(std::string_view from, std::string_view to) {
  // Moving "/Old" to "/New" turns "/Old/Sub/a.txt" into "/New/Sub/a.txt": the first from.size()
  // characters are replaced and the rest keeps its spelling. Ids and revisions move along
  // unchanged. The target must be free, because merge does not replace an entry already there;
  // relocate checks that before it calls.
  const std::string from_key = lower(from);
  const std::string display = entries_.at(from_key).path_display;
  std::map<std::string, Entry> moved;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->first == from_key || it->first.starts_with(from_key + "/")) {
      Entry entry = it->second;
      entry.path_display = std::string(to) + entry.path_display.substr(from.size());
      moved[lower(entry.path_display)] = std::move(entry);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& [key, entry] : moved) record_upsert(key);
  entries_.merge(moved);
  journal_.push_back({from_key, display});
}

std::string FakeDropbox::new_cursor(Listing listing) {
  // The name holds no dot, because page appends one and the position, and list_folder_continue
  // splits at the last dot. The counter makes the name unique.
  std::string cursor = fmt::format("AAG{}cursor{:04}", listing.items.size(), counter_++);
  cursors_[cursor] = std::move(listing);
  return cursor;
}

std::optional<FakeDropbox::Entry> FakeDropbox::entry_at(std::string_view path) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(lower(path));
  // The caller gets a copy, so later requests do not change what a test is looking at.
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

OJson FakeDropbox::metadata(const Entry& entry) const {
  OJson json = OJson::object();
  json[".tag"] = entry.folder ? "folder" : "file";
  json["name"] = name_of(entry.path_display);
  json["path_lower"] = lower(entry.path_display);
  json["path_display"] = entry.path_display;
  json["id"] = entry.id;
  // Folders have neither revision, size nor hash, so a client has to tell the two kinds apart by
  // the tag.
  if (!entry.folder) {
    json["client_modified"] = entry.client_modified;
    json["server_modified"] = "2024-02-03T04:05:06Z";
    json["rev"] = entry.rev;
    json["size"] = entry.content.size();
    json["is_downloadable"] = true;
    json["content_hash"] = content_hash(entry.content);
  }
  return json;
}

Reply FakeDropbox::list_folder(std::string_view route, const OJson& arguments) {
  std::string why;
  auto path = path_argument(arguments, "path", why);
  if (!path) return bad_call(route, why);
  const bool recursive = arguments.value("recursive", false);
  const std::string key = lower(*path);
  if (!key.empty()) {
    auto found = entries_.find(key);
    if (found == entries_.end()) return route_error("path/not_found/..", lookup_not_found("path"));
    if (!found->second.folder) {
      return route_error("path/not_folder/..", {{".tag", "path"}, {"path", tagged("not_folder")}});
    }
  }
  Listing listing;
  // Changes from this point on, including those made while the client is still paging, are
  // reported once the listing has ended.
  listing.journal_mark = journal_.size();
  // A recursive listing of a folder begins with the folder itself.
  if (recursive && !key.empty()) listing.items.push_back({key, std::nullopt});
  for (const auto& [entry_key, entry] : entries_) {
    // The root has an empty key, so its prefix is "/", which every path begins with.
    if (!entry_key.starts_with(key + "/")) continue;
    // The search starts behind the slash that follows the folder: under "/docs" it starts at
    // position 6, finds no slash in "/docs/a.txt" and one in "/docs/sub/b.txt", which is therefore
    // not a direct child.
    const bool direct = entry_key.find('/', key.size() + 1) == std::string::npos;
    if (recursive || direct) listing.items.push_back({entry_key, std::nullopt});
  }
  return page(new_cursor(std::move(listing)));
}

Reply FakeDropbox::list_folder_continue(std::string_view route, const OJson& arguments) {
  auto cursor = arguments.find("cursor");
  if (cursor == arguments.end() || !cursor->is_string()) {
    return bad_call(route, "request body: missing required field 'cursor'");
  }
  // A cursor names a listing and a place in it, so an older cursor can be used again.
  const std::string text = cursor->get<std::string>();
  const size_t dot = text.rfind('.');
  auto listing = cursors_.find(text.substr(0, dot));
  if (dot == std::string::npos || listing == cursors_.end()) {
    return route_error("reset/...", tagged("reset"));
  }
  // The position comes from the cursor's text and not from the listing's last use, so sending the
  // same cursor twice gives the same stretch of the listing twice.
  listing->second.next = std::stoul(text.substr(dot + 1));
  if (listing->second.next < listing->second.items.size()) return page(listing->first);
  // The listing has ended: what changed since it began, each path once in the order of its
  // last change.
  Listing changes;
  // The next round begins where this one ends, so a change is not reported again to a client that
  // goes on with the new cursor.
  changes.journal_mark = journal_.size();
  // Holds the last journal position of each path. A path changed at 3 and again at 7 appears in
  // the answer only for 7.
  std::map<std::string, size_t> last;
  for (size_t i = listing->second.journal_mark; i < journal_.size(); ++i) last[journal_[i].key] = i;
  for (size_t i = listing->second.journal_mark; i < journal_.size(); ++i) {
    const Change& change = journal_[i];
    if (last.at(change.key) != i) continue;
    if (change.removed_display) {
      changes.items.push_back({change.key, OJson{{".tag", "deleted"},
                                                 {"name", name_of(*change.removed_display)},
                                                 {"path_lower", change.key},
                                                 {"path_display", *change.removed_display}}});
    } else if (entries_.contains(change.key)) {
      // A path can be in the journal and no longer exist: when a file is added and its folder then
      // removed, only the folder has a deletion record. The file is left out here, and the deleted
      // folder stands for it.
      changes.items.push_back({change.key, std::nullopt});
    }
  }
  return page(new_cursor(std::move(changes)));
}

// Items hold keys, and the metadata is read when the page is built, so a page shows the present
// state. An entry that has vanished since is passed over without using up a place. With five items
// and a page size of two, the cursors end in ".2", ".4" and ".5", and only the last page has
// has_more false.
Reply FakeDropbox::page(std::string cursor) {
  Listing& listing = cursors_.at(cursor);
  OJson entries = OJson::array();
  while (listing.next < listing.items.size() && entries.size() < page_size_) {
    const ListingItem& item = listing.items[listing.next++];
    if (item.deleted) {
      entries.push_back(*item.deleted);
      continue;
    }
    auto found = entries_.find(item.key);
    if (found != entries_.end()) entries.push_back(metadata(found->second));
  }
  const bool has_more = listing.next < listing.items.size();
  return json_reply(200, {{"entries", entries},
                          {"cursor", fmt::format("{}.{}", cursor, listing.next)},
                          {"has_more", has_more}});
}

Reply FakeDropbox::get_metadata(std::string_view route, const OJson& arguments) {
  std::string why;
  auto path = path_argument(arguments, "path", why);
  if (!path) return bad_call(route, why);
  if (path->empty()) {
    return bad_call(route, "request body: path: The root folder is unsupported.");
  }
  auto found = entries_.find(lower(*path));
  if (found == entries_.end()) return route_error("path/not_found/..", lookup_not_found("path"));
  return json_reply(200, metadata(found->second));
}

Reply FakeDropbox::delete_v2(std::string_view route, const OJson& arguments) {
  std::string why;
  auto path = path_argument(arguments, "path", why);
  if (!path) return bad_call(route, why);
  const std::string key = lower(*path);
  auto found = entries_.find(key);
  if (key.empty() || found == entries_.end()) {
    return route_error("path_lookup/not_found/..", lookup_not_found("path_lookup"));
  }
  // Taken before the removal, since the reply describes the entry as it was.
  OJson deleted = metadata(found->second);
  remove_key(key);
  return json_reply(200, {{"metadata", deleted}});
}

// Entries whose name (or, unless filename_only, file content) holds the query, letter case
// ignored, in path order; options.max_results per page, then cursors as for listings.
Reply FakeDropbox::search_v2(std::string_view route, const OJson& arguments) {
  auto query = arguments.find("query");
  if (query == arguments.end() || !query->is_string()) {
    return bad_call(route, "request body: missing required field 'query'");
  }
  const OJson options = arguments.value("options", OJson::object());
  // A negative number turns into a very large one in size_t and is caught by the upper bound.
  const size_t max_results = options.value("max_results", 100);
  if (max_results < 1 || max_results > 1000) {
    return bad_call(route, "request body: options.max_results: value must be in 1..1000");
  }
  const bool filename_only = options.value("filename_only", false);
  std::vector<std::string> extensions;
  if (auto wanted = options.find("file_extensions"); wanted != options.end()) {
    extensions = wanted->get<std::vector<std::string>>();
  }
  const std::string needle = lower(query->get<std::string>());
  Search search;
  search.page_size = max_results;
  for (const auto& [key, entry] : entries_) {
    const std::string name = name_of(entry.path_display);
    if (!extensions.empty()) {
      const size_t dot = name.rfind('.');
      // "Report.PDF" counts as "pdf", so the wanted extensions are expected in lower case and
      // without the dot. With a list of extensions given, folders never match.
      const std::string extension = dot == std::string::npos ? "" : lower(name.substr(dot + 1));
      if (entry.folder ||
          std::find(extensions.begin(), extensions.end(), extension) == extensions.end()) {
        continue;
      }
    }
    const bool in_name = lower(name).find(needle) != std::string::npos;
    const bool in_content =
        !filename_only && !entry.folder && lower(entry.content).find(needle) != std::string::npos;
    if (!in_name && !in_content) continue;
    search.hits.push_back({key, in_name && in_content ? "filename_and_content"
                                : in_name             ? "filename"
                                                      : "file_content"});
  }
  const std::string cursor = fmt::format("search-cursor-{}", counter_++);
  searches_[cursor] = std::move(search);
  return search_page(cursor);
}

Reply FakeDropbox::search_continue_v2(std::string_view route, const OJson& arguments) {
  auto cursor = arguments.find("cursor");
  if (cursor == arguments.end() || !cursor->is_string()) {
    return bad_call(route, "request body: missing required field 'cursor'");
  }
  if (!searches_.contains(cursor->get<std::string>())) {
    return bad_call(route, "request body: cursor: invalid cursor");
  }
  return search_page(cursor->get<std::string>());
}

// Unlike a listing cursor, a search cursor has its position on the server side: the same text is
// handed out for each page, and each request moves it on. The cursor is given only while there is
// more to fetch.
Reply FakeDropbox::search_page(const std::string& cursor) {
  Search& search = searches_.at(cursor);
  OJson matches = OJson::array();
  while (search.next < search.hits.size() && matches.size() < search.page_size) {
    const auto& [key, match_type] = search.hits[search.next++];
    auto found = entries_.find(key);
    if (found == entries_.end()) continue;
    matches.push_back(
        {{"match_type", tagged(match_type)},
         {"metadata", {{".tag", "metadata"}, {"metadata", metadata(found->second)}}}});
  }
  const bool has_more = search.next < search.hits.size();
  OJson reply = {{"matches", matches}, {"has_more", has_more}};
  if (has_more) reply["cursor"] = cursor;
  return json_reply(200, reply);
}

// Parent folders are made as needed; a taken path is path/conflict, as the reference says.
Reply FakeDropbox::create_folder_v2(std::string_view route, const OJson& arguments) {
  std::string why;
  auto path = path_argument(arguments, "path", why);
  if (!path) return bad_call(route, why);
  if (path->empty()) return bad_call(route, "request body: path: the root folder already exists");
  const bool autorename = arguments.value("autorename", false);
  std::string wanted = *path;
  // With autorename a taken "/Docs" is tried as "/Docs (2)", then "/Docs (3)", until a free path
  // is found. The number is put after the path as it was asked for, not after the last attempt.
  for (int n = 2; entries_.contains(lower(wanted)); ++n) {
    const auto& clash = entries_.at(lower(wanted));
    if (!autorename) {
      const char* kind = clash.folder ? "folder" : "file";
      return route_error(
          fmt::format("path/conflict/{}/..", kind),
          {{".tag", "path"}, {"path", {{".tag", "conflict"}, {"conflict", tagged(kind)}}}});
    }
    wanted = fmt::format("{} ({})", *path, n);
  }
  make_folders(wanted);
  OJson folder = metadata(entries_.at(lower(wanted)));
  // This reply describes a folder by definition of the route, so the metadata goes without the tag
  // that tells files from folders.
  folder.erase(".tag");
  return json_reply(200, {{"metadata", folder}});
}

// move_v2 and copy_v2: the same checks, then the entries go, or a copy of them is added.
Reply FakeDropbox::relocate(std::string_view route, const OJson& arguments, bool copy) {
  std::string why;
  auto from = path_argument(arguments, "from_path", why);
  if (!from) return bad_call(route, why);
  auto to = path_argument(arguments, "to_path", why);
  if (!to) return bad_call(route, why);
  const std::string from_key = lower(*from);
  const std::string to_key = lower(*to);
  auto found = entries_.find(from_key);
  if (from_key.empty() || found == entries_.end()) {
    return route_error("from_lookup/not_found/..", lookup_not_found("from_lookup"));
  }
  // Refuses a target equal to the source, also when only the letter case differs, and one inside
  // it, such as "/a" to "/a/b".
  if (to_key == from_key || to_key.starts_with(from_key + "/")) {
    return route_error("duplicated_or_nested_paths/..", tagged("duplicated_or_nested_paths"));
  }
  if (auto clash = entries_.find(to_key); clash != entries_.end()) {
    const char* kind = clash->second.folder ? "folder" : "file";
    return route_error(
        fmt::format("to/conflict/{}/..", kind),
        {{".tag", "to"}, {"to", {{".tag", "conflict"}, {"conflict", tagged(kind)}}}});
  }
  // Done only after all checks have passed, so a refused call leaves no new folders behind.
  make_folders(parent_of(*to));
  if (copy) {
    // Collected first and added afterwards, so that entries_ does not change while it is being
    // walked. A copy gets a new id, and a file a new revision too, whereas a move keeps both.
    std::vector<std::pair<std::string, Entry>> copies;
    for (const auto& [key, entry] : entries_) {
      if (key != from_key && !key.starts_with(from_key + "/")) continue;
      Entry duplicate = entry;
      duplicate.path_display = *to + entry.path_display.substr(from->size());
      duplicate.id = next_id();
      if (!duplicate.folder) duplicate.rev = next_rev();
      copies.emplace_back(lower(duplicate.path_display), std::move(duplicate));
    }
    for (auto& [key, entry] : copies) {
      entries_[key] = std::move(entry);
      record_upsert(key);
    }
    return json_reply(200, {{"metadata", metadata(entries_.at(to_key))}});
  }
  move_key(*from, *to);
  return json_reply(200, {{"metadata", metadata(entries_.at(to_key))}});
}

Reply FakeDropbox::move_v2(std::string_view route, const OJson& arguments) {
  return relocate(route, arguments, false);
}

Reply FakeDropbox::copy_v2(std::string_view route, const OJson& arguments) {
  return relocate(route, arguments, true);
}

Reply FakeDropbox::download(std::string_view route, const OJson& arguments) {
  std::string why;
  auto path = path_argument(arguments, "path", why);
  if (!path) return bad_call(route, why);
  auto found = entries_.find(lower(*path));
  // The path may be the file's id ("id:..."), as the preview asks for it.
  if (path->starts_with("id:")) {
    // Compared with the text as it was sent, since ids contain capital letters that the
    // lower-cased lookup above would lose.
    found = std::find_if(entries_.begin(), entries_.end(),
                         [&](const auto& entry) { return entry.second.id == *path; });
  }
  if (found == entries_.end()) return route_error("path/not_found/..", lookup_not_found("path"));
  if (found->second.folder) {
    return route_error("path/not_file/..", {{".tag", "path"}, {"path", tagged("not_file")}});
  }
  // The metadata travels in a header, so it is written on one line and with characters outside
  // ASCII escaped.
  return Reply{.headers = {{"Content-Type", "application/octet-stream"},
                           {"Dropbox-API-Result", metadata(found->second).dump(-1, ' ', true)}},
               .body = found->second.content};
}

Reply FakeDropbox::current_account() const {
  // Only the account id, the display name and the email follow set_account; the other fields are
  // fixed.
  OJson account = {
      {"account_id", account_id_},
      {"name",
       {{"given_name", "Franz"},
        {"surname", "Ferdinand"},
        {"familiar_name", "Franz"},
        {"display_name", display_name_},
        {"abbreviated_name", "FF"}}},
      {"email", email_},
      {"email_verified", true},
      {"disabled", false},
      {"country", "US"},
      {"locale", "en"},
      {"referral_link", "https://db.tt/ZITNuhtI"},
      {"is_paired", false},
      {"account_type", tagged("basic")},
      {"root_info",
       {{".tag", "user"}, {"root_namespace_id", "3235641"}, {"home_namespace_id", "3235641"}}},
  };
  return json_reply(200, account);
}

namespace {

// A WriteMode as Dropbox takes it: a bare tag ("add") or a tagged object ({".tag": "add"}),
// "update" carrying the revision it replaces.
struct WriteMode {
  std::string tag;
  std::string rev;
};

// A missing or null mode means "add". An empty result means the mode is refused, with the reason
// in why.
std::optional<WriteMode> write_mode(const OJson& commit_info, std::string& why) {
  auto mode = commit_info.find("mode");
  if (mode == commit_info.end() || mode->is_null()) return WriteMode{"add", ""};
  WriteMode read;
  if (mode->is_string()) {
    read.tag = mode->get<std::string>();
  } else if (mode->is_object() && mode->contains(".tag") && (*mode)[".tag"].is_string()) {
    read.tag = (*mode)[".tag"].get<std::string>();
  } else {
    why = "request body: mode: expected a union";
    return std::nullopt;
  }
  if (read.tag == "add" || read.tag == "overwrite") return read;
  if (read.tag != "update") {
    why = fmt::format("request body: mode: unknown tag '{}'", read.tag);
    return std::nullopt;
  }
  // A bare "update" is refused here, because the text form has no place for the revision.
  if (!mode->is_object() || !mode->contains("update") || !(*mode)["update"].is_string()) {
    why = "request body: mode: update: missing the rev";
    return std::nullopt;
  }
  read.rev = (*mode)["update"].get<std::string>();
  // The revisions that next_rev makes have 18 lower-case hexadecimal digits and pass; this turns
  // away a value that cannot be a revision before it is compared with one.
  if (read.rev.size() < 9 || read.rev.find_first_not_of("0123456789abcdef") != std::string::npos) {
    why = fmt::format("request body: mode: update: '{}' is not a rev", read.rev);
    return std::nullopt;
  }
  return read;
}

// "/a/b (2).txt", or "/a/b (conflicted copy).txt" for a rejected update: the name's
// suffix goes before its extension.
std::string renamed_path(std::string_view path, std::string_view suffix) {
  const std::string name = name_of(path);
  const size_t dot = name.rfind('.');
  // The suffix goes before the last dot only: "a.tar.gz" becomes "a.tar (2).gz". A name that
  // begins with its only dot, such as ".profile", counts as all stem and becomes ".profile (2)".
  const size_t stem = dot == std::string::npos || dot == 0 ? name.size() : dot;
  return fmt::format("{}/{} ({}){}", parent_of(path), name.substr(0, stem), suffix,
                     name.substr(stem));
}

}  // namespace

// The common end of a plain upload and of a session's finish. It settles whether the wanted path
// is free, may be replaced or is in conflict, picks another name if the caller allows it, and then
// writes the file and records the change.
Reply FakeDropbox::commit(std::string_view route, const OJson& commit_info, std::string content,
                          bool in_session) {
  std::string why;
  auto path = path_argument(commit_info, "path", why);
  if (!path) return bad_call(route, why);
  if (path->empty()) return bad_call(route, "request body: path: the root is not a file");
  auto mode = write_mode(commit_info, why);
  if (!mode) return bad_call(route, why);
  const bool autorename = commit_info.value("autorename", false);
  const bool strict = commit_info.value("strict_conflict", false);
  // files/upload fails with UploadWriteFailed (the write error as "reason"), a session's finish
  // with the write error itself.
  auto conflict = [&](std::string_view kind) {
    OJson write_error = {{".tag", "conflict"}, {"conflict", tagged(kind)}};
    OJson error = {{".tag", "path"}};
    if (in_session) {
      error["path"] = std::move(write_error);
    } else {
      error["reason"] = std::move(write_error);
      error["upload_session_id"] = "";
    }
    return route_error(fmt::format("path/conflict/{}/..", kind), std::move(error));
  };
  // For "/a/b/c.txt" this looks at "/a/b" and then "/a". A file in the place of a parent is a
  // conflict that autorename cannot solve, since a new name would still lie below that file.
  for (std::string parent = parent_of(lower(*path)); !parent.empty(); parent = parent_of(parent)) {
    if (auto above = entries_.find(parent); above != entries_.end() && !above->second.folder) {
      return conflict("file");
    }
  }
  // A folder in the way is always a conflict, a file with the same content only when strict;
  // otherwise the mode decides whether the file there is replaced.
  std::string target = *path;
  std::optional<std::string> clash;
  if (auto existing = entries_.find(lower(target)); existing != entries_.end()) {
    const Entry& entry = existing->second;
    if (entry.folder) {
      clash = "folder";
    } else if (!strict && entry.content == content) {
      // Nothing is written in this case: the revision stays, and no change reaches the listing
      // cursors, so repeating an upload has no effect.
      return json_reply(200, metadata(entry));
    } else if (mode->tag == "add" || (mode->tag == "update" && mode->rev != entry.rev)) {
      clash = "file";
    }
  } else if (mode->tag == "update" && strict) {
    clash = "file";  // the revision it replaces is gone
  }
  if (clash) {
    if (!autorename) return conflict(*clash);
    // A taken "/a/b.txt" becomes "/a/b (2).txt" and then "/a/b (3).txt". For an update the names
    // are "b (conflicted copy).txt" and then "b (conflicted copy 2).txt".
    int n = 1;
    do {
      target = renamed_path(*path, mode->tag == "update"
                                       ? (n == 1 ? std::string("conflicted copy")
                                                 : fmt::format("conflicted copy {}", n))
                                       : std::to_string(n + 1));
      ++n;
    } while (entries_.contains(lower(target)));
  }
  const std::string key = lower(target);
  make_folders(parent_of(target));
  // An existing file keeps its id and its spelling of the path, and only the content, the times
  // and the revision change. A path still free gives an entry with an empty path_display, which is
  // how a new file is told apart.
  Entry& entry = entries_[key];
  if (entry.path_display.empty()) entry = Entry{.path_display = target, .id = next_id()};
  entry.content = std::move(content);
  entry.client_modified = "2024-05-06T07:08:09Z";
  entry.rev = next_rev();
  record_upsert(key);
  return json_reply(200, metadata(entry));
}

Reply FakeDropbox::upload(std::string_view route, const OJson& arguments, const std::string& body) {
  // Exactly 150 MiB, which is 157286400 bytes, still passes. Larger files have to go through an
  // upload session.
  if (body.size() > 150ull * 1024 * 1024) {
    return route_error("payload_too_large/..", tagged("payload_too_large"));
  }
  return commit(route, arguments, body, false);
}

Reply FakeDropbox::session_start(std::string_view, const OJson&, const std::string& body) {
  // The body is already the first piece of the file, so the next offset is its size and not zero.
  const std::string id = fmt::format("AAAAAAAAAAAAAAAAAAA{:03}", counter_++);
  sessions_[id] = body;
  return json_reply(200, {{"session_id", id}});
}

// The lookup error as the route carries it: bare for append_v2, under "lookup_failed" for finish.
std::variant<std::string*, Reply> FakeDropbox::session_at(const OJson& cursor, bool in_finish) {
  auto lookup_error = [&](std::string_view summary, OJson error) {
    if (!in_finish) return route_error(fmt::format("{}/..", summary), std::move(error));
    return route_error(fmt::format("lookup_failed/{}/..", summary),
                       {{".tag", "lookup_failed"}, {"lookup_failed", std::move(error)}});
  };
  // A call without a cursor arrives here as null and is refused as malformed, before any lookup.
  if (!cursor.is_object() || !cursor.contains("session_id") || !cursor["session_id"].is_string() ||
      !cursor.contains("offset") || !cursor["offset"].is_number_unsigned()) {
    return bad_call("files/upload_session", "request body: cursor: missing required fields");
  }
  auto found = sessions_.find(cursor["session_id"].get<std::string>());
  if (found == sessions_.end()) return lookup_error("not_found", tagged("not_found"));
  // The offset has to be the number of bytes already held. With 8 bytes stored, an offset of 5 is
  // refused and the reply names 8 as correct_offset, from which a client can go on.
  if (cursor["offset"].get<uint64_t>() != found->second.size()) {
    return lookup_error("incorrect_offset",
                        {{".tag", "incorrect_offset"}, {"correct_offset", found->second.size()}});
  }
  // Points into sessions_, so it may be used only as long as the session has not been erased.
  return &found->second;
}

Reply FakeDropbox::session_append(std::string_view, const OJson& arguments,
                                  const std::string& body) {
  auto session = session_at(arguments.value("cursor", OJson()), false);
  // A refusal leaves the bytes held so far as they were, so the client can repeat the piece with
  // the right offset.
  if (auto* refusal = std::get_if<Reply>(&session)) return std::move(*refusal);
  *std::get<std::string*>(session) += body;
  return json_reply(200, nullptr);
}

Reply FakeDropbox::session_finish(std::string_view route, const OJson& arguments,
                                  const std::string& body) {
  const OJson cursor = arguments.value("cursor", OJson());
  auto session = session_at(cursor, true);
  if (auto* refusal = std::get_if<Reply>(&session)) return std::move(*refusal);
  // The content is moved out before the erase, since the pointer leads into the session itself.
  // The session ends here whatever comes of the commit, so after a conflict the client has to
  // begin a new one.
  std::string content = std::move(*std::get<std::string*>(session)) + body;
  sessions_.erase(cursor["session_id"].get<std::string>());
  auto commit_info = arguments.find("commit");
  if (commit_info == arguments.end() || !commit_info->is_object()) {
    return bad_call(route, "request body: missing required field 'commit'");
  }
  // The last argument gives a conflict the form that belongs to a session's finish, with the write
  // error directly under "path".
  return commit(route, *commit_info, std::move(content), true);
}

}  // namespace kendrivel::testing
