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

std::string lower(std::string_view path) { return unicode_lower(path); }

std::string parent_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string_view::npos ? "" : std::string(path.substr(0, slash));
}

std::string name_of(std::string_view path) { return std::string(path.substr(path.rfind('/') + 1)); }

std::string hex(const unsigned char* bytes, size_t size) {
  std::string text;
  for (size_t i = 0; i < size; ++i) text += fmt::format("{:02x}", bytes[i]);
  return text;
}

// Dropbox's content hash: SHA-256 over the SHA-256 of each 4 MiB block.
std::string content_hash(std::string_view content) {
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
  if (!path.empty() && (path.front() != '/' || path.back() == '/')) {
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

void FakeDropbox::install() {
  const struct {
    const char* route;
    const char* scope;
    bool content;
    Reply (FakeDropbox::*handle)(std::string_view, const OJson&);
  } routes[] = {
      {"files/list_folder", "files.metadata.read", false, &FakeDropbox::list_folder},
      {"files/list_folder/continue", "files.metadata.read", false,
       &FakeDropbox::list_folder_continue},
      {"files/delete_v2", "files.content.write", false, &FakeDropbox::delete_v2},
      {"files/move_v2", "files.content.write", false, &FakeDropbox::move_v2},
      {"files/create_folder_v2", "files.content.write", false, &FakeDropbox::create_folder_v2},
      {"files/search_v2", "files.metadata.read", false, &FakeDropbox::search_v2},
      {"files/search/continue_v2", "files.metadata.read", false, &FakeDropbox::search_continue_v2},
      {"files/download", "files.content.read", true, &FakeDropbox::download},
      {"users/get_current_account", "account_info.read", false, nullptr},
  };
  for (const auto& route : routes) {
    server_.route("POST", fmt::format("/2/{}", route.route),
                  [this, route](const ServedRequest& request) {
                    std::lock_guard lock(mutex_);
                    Reply refusal = call(request, route.route, route.scope, route.content);
                    if (refusal.status != 0) return refusal;
                    OJson arguments;
                    if (route.content) {
                      arguments = OJson::parse(*request.header("Dropbox-API-Arg"), nullptr, false);
                    } else if (!request.body.empty()) {
                      arguments = OJson::parse(request.body, nullptr, false);
                    }
                    if (route.handle == nullptr) return current_account();
                    if (!arguments.is_object()) {
                      return bad_call(route.route, "request body: could not decode input as JSON");
                    }
                    return (this->*route.handle)(route.route, arguments);
                  });
  }
}

// What every call is checked for before its route runs; status 0 lets it through.
Reply FakeDropbox::call(const ServedRequest& request, std::string_view route,
                        std::string_view scope, bool content) {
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
  if (token->second) return auth_error("expired_access_token");
  if (denied_scopes_.contains(std::string(scope))) {
    return auth_error("missing_scope", {{".tag", "missing_scope"}, {"required_scope", scope}});
  }
  if (throttled_ > 0) {
    --throttled_;
    OJson error = {{"reason", tagged("too_many_requests")}};
    HttpFields headers;
    if (retry_after_) {
      error["retry_after"] = *retry_after_;
      headers.emplace_back("Retry-After", std::to_string(*retry_after_));
    }
    return json_reply(429, {{"error_summary", "too_many_requests/..."}, {"error", error}},
                      std::move(headers));
  }
  if (content) {
    if (!request.header("Dropbox-API-Arg")) {
      return bad_call(route,
                      "Must provide HTTP header \"Dropbox-API-Arg\" or URL parameter \"arg\".");
    }
    return Reply{.status = 0};
  }
  auto type = request.header("Content-Type");
  const bool json_type =
      type && (*type == "application/json" || *type == "application/json; charset=utf-8" ||
               *type == "text/plain; charset=dropbox-cors-hack");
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
  tokens_[std::move(token)] = false;
}

void FakeDropbox::expire_token(const std::string& token) {
  std::lock_guard lock(mutex_);
  tokens_[token] = true;
}

void FakeDropbox::deny_scope(std::string scope) {
  std::lock_guard lock(mutex_);
  denied_scopes_.insert(std::move(scope));
}

void FakeDropbox::throttle(int count, std::optional<uint64_t> retry_after) {
  std::lock_guard lock(mutex_);
  throttled_ = count;
  retry_after_ = retry_after;
}

void FakeDropbox::set_page_size(size_t size) {
  std::lock_guard lock(mutex_);
  page_size_ = size;
}

std::string FakeDropbox::next_id() {
  return fmt::format("id:a4ayc_80_OEAAAAAAAAA{:03}", counter_++);
}

void FakeDropbox::make_folders(std::string_view path) {
  std::string walked;
  for (std::string_view name : split_path(path)) {
    walked += "/";
    walked += name;
    if (!entries_.contains(lower(walked))) {
      entries_[lower(walked)] = Entry{.path_display = walked, .id = next_id(), .folder = true};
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
  entries_[lower(path)] = Entry{.path_display = std::string(path),
                                .id = next_id(),
                                .content = std::move(content),
                                .client_modified = std::move(client_modified)};
}

std::optional<FakeDropbox::Entry> FakeDropbox::entry_at(std::string_view path) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(lower(path));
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
  if (!entry.folder) {
    json["client_modified"] = entry.client_modified;
    json["server_modified"] = "2024-02-03T04:05:06Z";
    json["rev"] = "015f9a1b2c3d4e5f60000000112233";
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
  // A recursive listing of a folder begins with the folder itself.
  if (recursive && !key.empty()) listing.keys.push_back(key);
  for (const auto& [entry_key, entry] : entries_) {
    if (!entry_key.starts_with(key + "/")) continue;
    const bool direct = entry_key.find('/', key.size() + 1) == std::string::npos;
    if (recursive || direct) listing.keys.push_back(entry_key);
  }
  std::string cursor = fmt::format("AAG{}cursor{:04}", key.size(), counter_++);
  cursors_[cursor] = std::move(listing);
  return page(std::move(cursor));
}

Reply FakeDropbox::list_folder_continue(std::string_view route, const OJson& arguments) {
  auto cursor = arguments.find("cursor");
  if (cursor == arguments.end() || !cursor->is_string()) {
    return bad_call(route, "request body: missing required field 'cursor'");
  }
  if (!cursors_.contains(cursor->get<std::string>())) {
    return route_error("reset/...", tagged("reset"));
  }
  return page(cursor->get<std::string>());
}

Reply FakeDropbox::page(std::string cursor) {
  Listing& listing = cursors_.at(cursor);
  OJson entries = OJson::array();
  while (listing.next < listing.keys.size() && entries.size() < page_size_) {
    auto found = entries_.find(listing.keys[listing.next++]);
    if (found != entries_.end()) entries.push_back(metadata(found->second));
  }
  const bool has_more = listing.next < listing.keys.size();
  return json_reply(200, {{"entries", entries}, {"cursor", cursor}, {"has_more", has_more}});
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
  OJson deleted = metadata(found->second);
  std::erase_if(entries_, [&](const auto& entry) {
    return entry.first == key || entry.first.starts_with(key + "/");
  });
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
  folder.erase(".tag");
  return json_reply(200, {{"metadata", folder}});
}

Reply FakeDropbox::move_v2(std::string_view route, const OJson& arguments) {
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
  if (to_key == from_key || to_key.starts_with(from_key + "/")) {
    return route_error("duplicated_or_nested_paths/..", tagged("duplicated_or_nested_paths"));
  }
  if (auto clash = entries_.find(to_key); clash != entries_.end()) {
    const char* kind = clash->second.folder ? "folder" : "file";
    return route_error(
        fmt::format("to/conflict/{}/..", kind),
        {{".tag", "to"}, {"to", {{".tag", "conflict"}, {"conflict", tagged(kind)}}}});
  }
  make_folders(parent_of(*to));
  std::map<std::string, Entry> moved;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->first == from_key || it->first.starts_with(from_key + "/")) {
      Entry entry = it->second;
      entry.path_display = *to + entry.path_display.substr(from->size());
      moved[lower(entry.path_display)] = std::move(entry);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  entries_.merge(moved);
  return json_reply(200, {{"metadata", metadata(entries_.at(to_key))}});
}

Reply FakeDropbox::download(std::string_view route, const OJson& arguments) {
  std::string why;
  auto path = path_argument(arguments, "path", why);
  if (!path) return bad_call(route, why);
  auto found = entries_.find(lower(*path));
  if (found == entries_.end()) return route_error("path/not_found/..", lookup_not_found("path"));
  if (found->second.folder) {
    return route_error("path/not_file/..", {{".tag", "path"}, {"path", tagged("not_file")}});
  }
  return Reply{.headers = {{"Content-Type", "application/octet-stream"},
                           {"Dropbox-API-Result", metadata(found->second).dump(-1, ' ', true)}},
               .body = found->second.content};
}

Reply FakeDropbox::current_account() const {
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

}  // namespace kendrivel::testing
