/*
 * Answers HTTP requests the way Microsoft Graph does for one OneDrive account, from a tree of
 * items held in memory. Requests enter through handle(), which tries the test's interceptor, then
 * upload addresses, then the bearer token, and passes drive routes on to handle_drive() or
 * delta(). A second server gives out downloads and copy monitors without a token. The tree is a
 * flat map of items by id, linked by parent_id, and paths are worked out by walking those links.
 * Handlers and test setup share it under mutex_; helpers such as delta(), path_of() and
 * item_json() take no lock and rely on their caller holding it.
 */
#include "support/fake_graph.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/url_text.h"
#include "util/content_hash.h"

namespace kendrivel::testing {

namespace {

using OJson = nlohmann::ordered_json;

// The prefix base_url() puts before the routes and handle() strips again before it compares them.
constexpr std::string_view kVersion = "/v1.0";
constexpr std::string_view kDriveId = "f00dcafe12345678";

// The Content-Type is added after the headers the caller passes, so callers must not bring one of
// their own.
Reply json_reply(unsigned status, const OJson& body, HttpFields headers = {}) {
  headers.emplace_back("Content-Type", "application/json;odata.metadata=minimal;charset=utf-8");
  return Reply{.status = status, .headers = std::move(headers), .body = body.dump()};
}

// Graph's error document.
Reply error_reply(unsigned status, std::string_view code, std::string_view message,
                  HttpFields headers = {}) {
  OJson body = {{"error",
                 {{"code", code},
                  {"message", message},
                  {"innerError", {{"date", "2024-01-02T03:04:05"}, {"request-id", "fake"}}}}}};
  return json_reply(status, body, std::move(headers));
}

Reply not_found() { return error_reply(404, "itemNotFound", "The resource could not be found."); }

}  // namespace

FakeGraph::FakeGraph() { install(); }

// Both servers get the certificates, since one answer may send the client from the first to the
// second.
FakeGraph::FakeGraph(const TestCertificates& tls) : server_(tls), content_server_(tls) {
  install();
}

// Both servers share one fault plan, so a fault can also meet a download or a monitor poll. The
// root is the item with an empty parent_id: path_of() and the walks up the tree stop there,
// item_json() marks it as root and search() leaves it out.
void FakeGraph::install() {
  server_.meet_faults(faults_);
  content_server_.meet_faults(faults_);
  items_[kRootId] = Item{.id = kRootId, .name = "root", .parent_id = "", .folder = true};
  // Graph hands out copy monitors and download addresses on hosts of their own, which need no
  // token: a request that brings one there is refused.
  content_server_.route_unmatched([this](const ServedRequest& request) {
    // Checked before the path, so even an address that does not exist answers 401 when a token
    // comes along.
    if (request.header("Authorization")) {
      return error_reply(401, "unauthenticated",
                         "Pre-authenticated addresses take no Authorization header.");
    }
    // The query is cut off here, so the tempauth value that handle_drive() puts into download
    // addresses is not looked at. For "/download/F00DCAFE12345678!3?tempauth=v1.fake" the id
    // looked up is "F00DCAFE12345678!3".
    const std::string_view path =
        std::string_view(request.target).substr(0, std::string_view(request.target).find('?'));
    std::lock_guard lock(mutex_);
    if (request.method == "GET" && path.starts_with("/monitor/")) return monitor(path.substr(9));
    if (request.method == "GET" && path.starts_with("/download/")) {
      auto found = items_.find(percent_decode(path.substr(10)));
      if (found == items_.end() || found->second.folder) return not_found();
      return Reply{.headers = {{"Content-Type", "application/octet-stream"}},
                   .body = found->second.content};
    }
    return not_found();
  });
  // handle() takes mutex_ itself, so the lock is taken here only once it has returned. The longer
  // delay wins: an intercepted reply held for 500 ms stays at 500 ms under slow_down(200ms). The
  // content server's replies do not pass through here and are not slowed by delay_.
  server_.route_unmatched([this](const ServedRequest& request) {
    Reply reply = handle(request);
    std::lock_guard lock(mutex_);
    reply.delay = std::max(reply.delay, delay_);
    return reply;
  });
}

std::string FakeGraph::base_url() const { return server_.url(kVersion); }

void FakeGraph::set_user(std::string id, std::string display_name,
                         std::string user_principal_name) {
  std::lock_guard lock(mutex_);
  user_id_ = std::move(id);
  display_name_ = std::move(display_name);
  principal_ = std::move(user_principal_name);
}

// The map's value says whether the token has expired, so accepting an expired token again makes it
// valid.
void FakeGraph::accept_token(std::string token) {
  std::lock_guard lock(mutex_);
  tokens_[std::move(token)] = false;
}

// A token never accepted before is entered as expired, and so gets the "expired" message instead
// of the one for a malformed token.
void FakeGraph::expire_token(const std::string& token) {
  std::lock_guard lock(mutex_);
  tokens_[token] = true;
}

// retry_after is text and goes into the header as given, so a test can pass seconds, an HTTP date
// or something malformed. Without it the reply has no Retry-After header at all. Building on
// error_reply() keeps the body in the same shape as the other errors.
Fault FakeGraph::throttling(std::optional<std::string> retry_after) {
  HttpFields headers;
  if (retry_after) headers.emplace_back("Retry-After", std::move(*retry_after));
  Reply reply = error_reply(429, "activityLimitReached", "The app or user has been throttled.",
                            std::move(headers));
  return {
      .status = reply.status, .headers = std::move(reply.headers), .body = std::move(reply.body)};
}

// An empty function takes the interceptor away again, because handle() tests for one before
// calling it.
void FakeGraph::intercept(std::function<std::optional<Reply>(const ServedRequest&)> answer) {
  std::lock_guard lock(mutex_);
  intercept_ = std::move(answer);
}

// The size is read anew for each page, so a change also affects listings a client is halfway
// through. It must be at least 1: with 0 a delta page would be empty and its next link would point
// back to the same place.
void FakeGraph::set_page_size(size_t size) {
  std::lock_guard lock(mutex_);
  page_size_ = size;
}

void FakeGraph::slow_down(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

std::string FakeGraph::add_folder(std::string_view parent_path, std::string name) {
  return add_item(parent_path, Item{.name = std::move(name), .folder = true});
}

std::string FakeGraph::add_file(std::string_view parent_path, std::string name, std::string content,
                                std::string mime_type) {
  return add_item(parent_path, Item{.name = std::move(name),
                                    .content = std::move(content),
                                    .mime_type = std::move(mime_type)});
}

// The parent must exist already; a missing one throws instead of being created. Names are not
// compared with those of the siblings, so a test that adds the same name twice gets two items, and
// path lookups find just the first in map order.
std::string FakeGraph::add_item(std::string_view parent_path, Item item) {
  std::lock_guard lock(mutex_);
  auto parent = id_at(parent_path);
  if (!parent) throw std::runtime_error(fmt::format("no folder at {}", parent_path));
  item.id = fmt::format("F00DCAFE12345678!{}", next_id_++);
  item.parent_id = *parent;
  // Copied out before the item is moved into the map, because item.id is empty or unspecified
  // after the move.
  std::string id = item.id;
  items_[id] = std::move(item);
  touch(id);
  return id;
}

// An unknown id throws std::out_of_range from at(), which shows a mistake in the test at once;
// rename(), move() and remove() do the same.
void FakeGraph::edit_file(const std::string& id, std::string content) {
  std::lock_guard lock(mutex_);
  items_.at(id).content = std::move(content);
  touch(id);
}

// Siblings are not checked for the same name, as the PATCH route does, so the test has to keep
// names distinct within a folder.
void FakeGraph::rename(const std::string& id, std::string name) {
  std::lock_guard lock(mutex_);
  items_.at(id).name = std::move(name);
  touch(id);
}

// The new parent must be an existing folder that does not lie below the item. Nothing checks this
// here, and path_of() would not come to an end on a circle of parents.
void FakeGraph::move(const std::string& id, const std::string& new_parent_id) {
  std::lock_guard lock(mutex_);
  items_.at(id).parent_id = new_parent_id;
  touch(id);
}

void FakeGraph::remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  remove_subtree(id);
}

// With version_ at 7, valid_from_ becomes 8, so delta() answers 410 to a token that carries 7 or
// less. Clearing the listings takes away what the links to further pages refer to.
void FakeGraph::expire_delta_links() {
  std::lock_guard lock(mutex_);
  valid_from_ = version_ + 1;
  delta_listings_.clear();
}

// The paths are worked out under the same lock as the copies, so the result is one consistent
// state of the tree. The root is left out.
std::map<std::string, std::pair<FakeGraph::Item, std::string>> FakeGraph::tree() const {
  std::lock_guard lock(mutex_);
  std::map<std::string, std::pair<Item, std::string>> all;
  for (const auto& [id, item] : items_) {
    if (id != kRootId) all[id] = {item, path_of(item)};
  }
  return all;
}

// A deleted folder takes its descendants along; each is reported deleted.
void FakeGraph::remove_subtree(const std::string& id) {
  // The list grows while it is walked: each round appends the children of doomed[i], so a folder
  // stands before its contents. It is walked by index because push_back may move the elements.
  std::vector<std::string> doomed = {id};
  for (size_t i = 0; i < doomed.size(); ++i) {
    for (const auto& [other_id, other] : items_) {
      if (other.parent_id == doomed[i]) doomed.push_back(other_id);
    }
  }
  // Each item gets a version of its own. A folder with two files removed at version 5 takes 6 and
  // its files 7 and 8, and delta(), which sends the newest first, reports the files before the
  // folder.
  for (const auto& doomed_id : doomed) {
    const Item& item = items_.at(doomed_id);
    tombstones_.push_back({item, ++version_});
  }
  // Erasing waits until the tombstones are made. The caller's id may refer into the very item
  // being erased, as it does for DELETE, so this goes by the copies in doomed.
  for (const auto& doomed_id : doomed) items_.erase(doomed_id);
}

// Serves three kinds of request: with $skiptoken the next page of a listing already made, with
// token the changes since that version, and with neither the whole tree. The last two first fix a
// complete listing in delta_listings_ and then send its first page, so later changes do not
// disturb the pages still to come.
Reply FakeGraph::delta(std::string_view query) {
  const auto parameters = parse_query(query);
  auto parameter = [&](const std::string& name) {
    auto found = parameters.find(name);
    return found == parameters.end() ? std::string() : found->second;
  };
  // The link carries the listing's id and the offset, so a client may ask for the same page again.
  // Five bodies at page size 2 give links ending in s1.2 and s1.4, and the third page has the
  // delta link instead.
  auto page_of = [&](const std::string& listing_id, size_t from) {
    DeltaListing& listing = delta_listings_.at(listing_id);
    listing.next = from;
    OJson body = OJson::object();
    body["@odata.context"] = base_url() + "/$metadata#Collection(driveItem)";
    OJson values = OJson::array();
    while (listing.next < listing.bodies.size() && values.size() < page_size_) {
      values.push_back(OJson::parse(listing.bodies[listing.next++]));
    }
    body["value"] = std::move(values);
    if (listing.next < listing.bodies.size()) {
      body["@odata.nextLink"] = fmt::format("{}/me/drive/root/delta?$skiptoken={}.{}", base_url(),
                                            listing_id, listing.next);
    } else {
      // The version is the one noted when the listing was made, not the current one. Changes made
      // while the client was still paging are therefore newer than the token and turn up in its
      // next incremental call.
      body["@odata.deltaLink"] =
          fmt::format("{}/me/drive/root/delta?token=aTE09NjM{}", base_url(), listing.version);
    }
    return json_reply(200, body);
  };
  const std::string resync_message =
      "Resync required. Replace any local items with the server's version (including deletes) "
      "if you're sure that the service was up to date with your local changes when you last "
      "sync'd. Upload any local changes that the server doesn't know about.";
  // A page link wins over a token. An unknown listing id gets the same 410 as an expired token,
  // which tells the client to start over.
  if (auto skip = parameter("$skiptoken"); !skip.empty()) {
    const size_t dot = skip.rfind('.');
    if (dot == std::string::npos || !delta_listings_.contains(skip.substr(0, dot))) {
      return error_reply(410, "resyncRequired", resync_message);
    }
    return page_of(skip.substr(0, dot), std::stoul(skip.substr(dot + 1)));
  }
  // Without a token, since stays 0 and the listing is a full one. A token is the prefix followed
  // by a version: "aTE09NjM12" asks for what changed after version 12.
  uint64_t since = 0;
  bool incremental = false;
  if (auto token = parameter("token"); !token.empty()) {
    constexpr std::string_view kPrefix = "aTE09NjM";
    if (!token.starts_with(kPrefix)) return error_reply(400, "invalidRequest", "Invalid token.");
    since = std::stoull(token.substr(kPrefix.size()));
    incremental = true;
    if (since < valid_from_) return error_reply(410, "resyncRequired", resync_message);
  }
  // $select is applied while the bodies are made, so the links to further pages need not repeat
  // it.
  const std::string select = parameter("$select");
  // The reference promises no order: a full listing sends the root, then the deepest items
  // first (children before their parents), an incremental one the newest change first.
  struct Change {
    uint64_t order;
    std::string body;
  };
  std::vector<Change> changes;
  for (const auto& [id, item] : items_) {
    // Strictly newer only: an item changed at the token's own version was already part of the
    // listing that gave out the token.
    if (incremental && item.changed <= since) continue;
    // Delta items carry no parentReference.path.
    OJson json = OJson::parse(item_json(item, select));
    // The property is missing on the root, and on each item when $select does not name it, hence
    // the lookup before the erase.
    if (auto parent = json.find("parentReference"); parent != json.end()) parent->erase("path");
    // The root first, as Graph sends it, then the deepest items before their parents.
    const uint64_t order = incremental     ? item.changed
                           : id == kRootId ? std::numeric_limits<uint64_t>::max()
                                           : path_of(item).size();
    changes.push_back({order, json.dump()});
  }
  // Deletions are reported only to clients that hold a token, since a full listing simply lacks
  // the removed items. $select does not apply to them.
  if (incremental) {
    // A deleted item may carry only its id and the deleted facet.
    for (const Tombstone& gone : tombstones_) {
      if (gone.version <= since) continue;
      OJson json = {{"id", gone.item.id}, {"deleted", {{"state", "deleted"}}}};
      changes.push_back({gone.version, json.dump()});
    }
  }
  // Highest order first. The sort is stable, so items with paths of equal length stay in the map's
  // order and the listing is the same on each run.
  std::stable_sort(changes.begin(), changes.end(),
                   [](const Change& a, const Change& b) { return a.order > b.order; });
  // The version is taken under the same lock as the items, so no change can fall between the
  // listing and its token. Of three bodies the one at index 1 is sent again at the end; a single
  // body is not repeated.
  DeltaListing listing;
  listing.version = version_;
  for (auto& change : changes) listing.bodies.push_back(std::move(change.body));
  // The same item may come twice in one feed; the last occurrence counts.
  if (listing.bodies.size() > 1)
    listing.bodies.push_back(listing.bodies[listing.bodies.size() / 2]);
  // Listings are dropped only all together, so the count plus one is never the id of a listing
  // still held.
  const std::string listing_id = fmt::format("s{}", delta_listings_.size() + 1);
  delta_listings_[listing_id] = std::move(listing);
  return page_of(listing_id, 0);
}

// Gives out a copy, which the test can go on reading after the lock is released.
std::optional<FakeGraph::Item> FakeGraph::item(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto found = items_.find(id);
  if (found == items_.end()) return std::nullopt;
  return found->second;
}

std::optional<FakeGraph::Item> FakeGraph::item_at(std::string_view path) const {
  std::lock_guard lock(mutex_);
  auto id = id_at(path);
  if (!id) return std::nullopt;
  return items_.at(*id);
}

// Names match without regard to letter case, as on OneDrive.
std::optional<std::string> FakeGraph::id_at(std::string_view path) const {
  // Takes a plain path as a test writes it, without percent-decoding, and goes down one name at a
  // time from the root. A path without names is the root itself; one missing name makes the whole
  // lookup empty.
  std::string current = kRootId;
  for (std::string_view name : split_path(path)) {
    std::optional<std::string> child;
    for (const auto& [id, candidate] : items_) {
      if (candidate.parent_id == current && same_name_folding_case(candidate.name, name)) {
        child = id;
        break;
      }
    }
    if (!child) return std::nullopt;
    current = *child;
  }
  return current;
}

// A path as the request spells it: split at each "/", then each segment decoded, so that an
// encoded "%2F" stays inside one name, as Graph reads it.
std::optional<std::string> FakeGraph::id_below(const std::string& folder_id,
                                               std::string_view raw) const {
  // Empty segments are skipped, so a leading, trailing or doubled "/" makes no difference, and a
  // path with nothing else in it is the folder itself.
  std::string current = folder_id;
  for (std::string_view segment : split(raw, '/')) {
    if (segment.empty()) continue;
    const std::string name = percent_decode(segment);
    std::optional<std::string> child;
    for (const auto& [id, candidate] : items_) {
      if (candidate.parent_id == current && same_name_folding_case(candidate.name, name)) {
        child = id;
        break;
      }
    }
    if (!child) return std::nullopt;
    current = *child;
  }
  return current;
}

// Goes up to the root and joins the names on the way back: "b.txt" in folder "a" gives "" + "/a" +
// "/b.txt". It needs each parent to be in the map, which remove_subtree() ensures by taking all
// descendants along.
std::string FakeGraph::path_of(const Item& item) const {
  if (item.parent_id.empty()) return "";
  return path_of(items_.at(item.parent_id)) + "/" + item.name;
}

// Builds the complete item first and applies $select at the end, so the choice of properties works
// the same for each caller. The result is JSON text; callers that put it into a larger document
// parse it again.
std::string FakeGraph::item_json(const Item& item, std::string_view select) const {
  OJson json = OJson::object();
  json["@odata.etag"] = fmt::format("\"{{{}}},1\"", item.id);
  json["id"] = item.id;
  json["name"] = item.name;
  uint64_t size = item.content.size();
  // Direct children only, found by going through the whole map, since items hold no list of their
  // children.
  size_t child_count = 0;
  for (const auto& [id, other] : items_) {
    if (other.parent_id == item.id) ++child_count;
  }
  json["size"] = size;
  json["createdDateTime"] = "2024-01-01T00:00:00Z";
  json["lastModifiedDateTime"] = item.last_modified;
  json["eTag"] = fmt::format("\"{{{}}},1\"", item.id);
  json["webUrl"] = fmt::format("https://onedrive.live.com/?id={}", item.id);
  OJson parent = {{"driveType", "personal"}, {"driveId", kDriveId}};
  // The root has no parent to look up, and so gets no parentReference.
  if (!item.parent_id.empty()) {
    parent["id"] = item.parent_id;
    // "Percent-encoded path that can be used to navigate to the item", as
    // "/drive/root:/Documents/my%20file.docx".
    std::string encoded = "/drive/root:";
    const std::string parent_path = path_of(items_.at(item.parent_id));
    // The names are encoded one by one, so that the "/" between them stays a separator.
    for (std::string_view name : split_path(parent_path)) {
      encoded += '/';
      encoded += net::encode_path_segment(name);
    }
    parent["path"] = encoded;
    json["parentReference"] = parent;
  }
  if (item.folder) {
    json["folder"] = {{"childCount", child_count}, {"view", {{"viewType", "thumbnails"}}}};
  } else {
    // Graph gives the QuickXorHash of every file's content (its sha1Hash only for some drives).
    const HashKind kinds[] = {HashKind::kQuickXor};
    // Just one kind of hash is asked for, so the front of the results is the QuickXorHash.
    ContentHasher hasher(kinds);
    hasher.update(item.content);
    json["file"] = {{"mimeType", item.mime_type},
                    {"hashes", {{"quickXorHash", hasher.finish().front().value}}}};
  }
  if (item.parent_id.empty()) json["root"] = OJson::object();
  if (select.empty()) return json.dump();
  // $select keeps the properties named (and the annotations).
  std::vector<std::string> wanted;
  // "$select=id,name" leaves "@odata.etag", "id" and "name", in the order of the full item and not
  // in that of the request.
  for (std::string_view name : split(select, ',')) wanted.emplace_back(name);
  OJson picked = OJson::object();
  for (const auto& [key, value] : json.items()) {
    if (key.starts_with("@") || std::find(wanted.begin(), wanted.end(), key) != wanted.end()) {
      picked[key] = value;
    }
  }
  return picked.dump();
}

// The order of the checks decides which error a client sees: a bad token answers 401 even when the
// version or the route is wrong too.
Reply FakeGraph::handle(const ServedRequest& request) {
  const size_t query_start = request.target.find('?');
  const std::string_view target = request.target;
  const std::string_view path = target.substr(0, query_start);
  const std::string_view query =
      query_start == std::string_view::npos ? "" : target.substr(query_start + 1);
  // The interceptor is copied under the lock and called without it, so it may use this object's
  // locking methods, for example to change the tree in the middle of a client's run.
  std::function<std::optional<Reply>(const ServedRequest&)> intercept;
  {
    std::lock_guard lock(mutex_);
    intercept = intercept_;
  }
  if (intercept) {
    if (auto reply = intercept(request)) return std::move(*reply);
  }
  // Held until the reply is made, so a request sees and changes the tree as one step. Nothing
  // called from here on may take mutex_ again.
  std::lock_guard lock(mutex_);

  // An upload session's own address: pre-authenticated, no token needed.
  if (request.method == "PUT" && path.starts_with("/upload/")) {
    return upload_chunk(request, path.substr(8));
  }

  auto authorization = request.header("Authorization");
  if (!authorization || authorization->empty()) {
    return error_reply(401, "InvalidAuthenticationToken", "Access token is empty.",
                       {{"WWW-Authenticate", "Bearer realm=\"\", error=\"invalid_token\""}});
  }
  std::string_view bearer = *authorization;
  auto token = tokens_.end();
  // The scheme matches in any letter case, the token exactly. Another scheme, a bare "Bearer " and
  // an unknown token all leave the search at end() and share the next answer.
  if (bearer.size() > 7 && same_name_folding_case(bearer.substr(0, 7), "Bearer ")) {
    token = tokens_.find(std::string(bearer.substr(7)));
  }
  if (token == tokens_.end()) {
    return error_reply(401, "InvalidAuthenticationToken", "IDX14100: JWT is not well formed.",
                       {{"WWW-Authenticate", "Bearer realm=\"\", error=\"invalid_token\""}});
  }
  if (token->second) {
    return error_reply(401, "InvalidAuthenticationToken",
                       "Access token has expired or is not yet valid.",
                       {{"WWW-Authenticate", "Bearer realm=\"\", error=\"invalid_token\""}});
  }
  if (!path.starts_with(kVersion)) {
    return error_reply(400, "BadRequest", "Invalid version.");
  }
  const std::string_view route = path.substr(kVersion.size());
  if (route == "/me") {
    if (request.method != "GET") return error_reply(405, "Request_BadRequest", "Unsupported");
    OJson me = {{"@odata.context", base_url() + "/$metadata#users/$entity"},
                {"businessPhones", OJson::array()},
                {"displayName", display_name_},
                {"givenName", nullptr},
                {"mail", nullptr},
                {"userPrincipalName", principal_},
                {"id", user_id_}};
    return json_reply(200, me);
  }
  // Must come before the general drive routes, because handle_drive() does not know this path and
  // would answer 400.
  if (route == "/me/drive/root/delta" && request.method == "GET") return delta(query);
  if (route.starts_with("/me/drive/")) return handle_drive(request, route, query);
  return error_reply(400, "BadRequest",
                     fmt::format("Resource not found for the segment '{}'.", route));
}

Reply FakeGraph::handle_drive(const ServedRequest& request, std::string_view route,
                              std::string_view query) {
  // The upload and search routes come first: an upload may name an item that does not exist yet,
  // which the lookup further down would answer with 404.
  const auto parameters = parse_query(query);
  if (request.method == "PUT" && route.ends_with(":/content")) {
    auto target = upload_target(route, ":/content");
    if (!target) return not_found();
    // A plain upload takes the behaviour from the query and replaces by default, whereas an upload
    // session takes it from its body and fails by default.
    auto behavior = parameters.find("@microsoft.graph.conflictBehavior");
    return commit_upload(target->first, target->second,
                         behavior == parameters.end() ? "replace" : behavior->second, request.body);
  }
  if (route.ends_with(":/createUploadSession")) {
    if (request.method != "POST") return error_reply(405, "BadRequest", "Unsupported");
    auto target = upload_target(route, ":/createUploadSession");
    if (!target) return not_found();
    // An empty body is allowed and means the defaults. With exceptions turned off, malformed JSON
    // parses to a discarded value, which is not an object and so falls under the 400 below.
    OJson body =
        request.body.empty() ? OJson::object() : OJson::parse(request.body, nullptr, false);
    if (!body.is_object()) return error_reply(400, "invalidRequest", "Invalid request body.");
    std::string behavior = "fail";
    if (auto item = body.find("item"); item != body.end() && item->is_object()) {
      behavior = item->value("@microsoft.graph.conflictBehavior", behavior);
    }
    // Only the target is noted here. The tree stays as it is until upload_chunk() has the last
    // byte, and a name conflict is not found before then either.
    const std::string id = fmt::format("session-{}", next_session_++);
    sessions_[id] = Session{.parent_id = target->first,
                            .name = target->second,
                            .conflict_behavior = behavior,
                            .content = {},
                            .total = 0};
    // Braces round a single string make a JSON array, as the ranges are a list; "0-" asks for
    // everything from the first byte.
    return json_reply(200, {{"uploadUrl", server_.url("/upload/" + id)},
                            {"expirationDateTime", "2030-01-01T00:00:00Z"},
                            {"nextExpectedRanges", {"0-"}}});
  }
  constexpr std::string_view kSearch = "/me/drive/root/search(q='";
  if (route.starts_with(kSearch) && route.ends_with("')")) {
    if (request.method != "GET")
      return error_reply(405, "BadRequest", "The method is not allowed.");
    // Cuts the text out between the opening q=' and the closing ') before decoding it, so
    // "search(q='my%20note')" looks for "my note".
    const std::string text =
        percent_decode(route.substr(kSearch.size(), route.size() - kSearch.size() - 2));
    return search(text, route, query);
  }
  // The item the route names, and what is asked of it: "", "children" or "content".
  std::optional<std::string> id;
  std::string_view action;
  // A path below an item: "<path>", "<path>:", "<path>:/children" or "<path>:/content".
  auto below = [&](const std::string& base_id, std::string_view raw) {
    if (raw.ends_with(":/children")) {
      raw.remove_suffix(std::string_view(":/children").size());
      action = "children";
    } else if (raw.ends_with(":/content")) {
      raw.remove_suffix(std::string_view(":/content").size());
      action = "content";
    } else if (raw.ends_with(':')) {
      raw.remove_suffix(1);
    }
    // Stays empty when a name on the way is missing, which becomes the 404 after the branches.
    id = id_below(base_id, raw);
  };
  if (route == "/me/drive/root" || route == "/me/drive/root/children") {
    id = kRootId;
    if (route.ends_with("/children")) action = "children";
  } else if (route.starts_with("/me/drive/root:")) {
    below(kRootId, route.substr(std::string_view("/me/drive/root:").size()));
  } else if (route.starts_with("/me/drive/items/") && route.find(":/") != std::string_view::npos) {
    // "/me/drive/items/{parent-id}:/{path}", addressed from a folder.
    const std::string_view rest = route.substr(std::string_view("/me/drive/items/").size());
    // For "/me/drive/items/F00DCAFE12345678!3:/a/b.txt:/content" the base is "F00DCAFE12345678!3"
    // and below() gets "/a/b.txt:/content". This form is tested before the plain one, which would
    // take everything up to the first "/" as the id.
    const size_t colon = rest.find(":/");
    std::string base = percent_decode(rest.substr(0, colon));
    if (base == "root") base = kRootId;
    auto folder = items_.find(base);
    if (folder == items_.end()) return not_found();
    below(folder->first, rest.substr(colon + 1));
  } else if (route.starts_with("/me/drive/items/")) {
    std::string_view rest = route.substr(std::string_view("/me/drive/items/").size());
    const size_t slash = rest.find('/');
    if (slash != std::string_view::npos) {
      // Whatever follows the id is taken as the action, unknown ones included; those reach the 400
      // below. "copy" can be asked for only in this form, since below() knows just "children" and
      // "content".
      action = rest.substr(slash + 1);
      rest = rest.substr(0, slash);
    }
    std::string wanted = percent_decode(rest);
    if (wanted == "root") wanted = kRootId;
    if (items_.contains(wanted)) id = wanted;
  } else {
    return error_reply(400, "BadRequest", "Unsupported segment type.");
  }
  if (!id) return not_found();
  // A reference into the map, which ends with the erase in DELETE; the id must not be used after
  // that.
  const Item& item = items_.at(*id);
  auto parameter = [&](const std::string& name) {
    auto found = parameters.find(name);
    return found == parameters.end() ? std::string() : found->second;
  };

  if (action == "children" && request.method == "GET") {
    if (!item.folder) return not_found();
    return children(item, route, query);
  }
  if (action == "children" && request.method == "POST") return create_child(request, item);
  if (action == "content" && request.method == "GET") {
    if (item.folder) return error_reply(400, "notSupported", "Cannot download a folder.");
    // Content is not sent here but through a redirect to the content server. The client has to
    // drop its Authorization header on the way, as a request that brings one there is refused.
    return Reply{.status = 302,
                 .headers = {{"Location", content_server_.url(fmt::format(
                                              "/download/{}?tempauth=v1.fake", item.id))}}};
  }
  if (action == "copy" && request.method == "POST") return copy(item, request);
  if (!action.empty()) return error_reply(400, "BadRequest", "Unsupported segment type.");
  if (request.method == "GET") {
    return Reply{.headers = {{"Content-Type", "application/json"}},
                 .body = item_json(item, parameter("$select"))};
  }
  if (request.method == "DELETE") {
    if (item.id == kRootId) return error_reply(403, "accessDenied", "Cannot delete the root.");
    remove_subtree(item.id);
    return Reply{.status = 204};
  }
  if (request.method == "PATCH") {
    auto type = request.header("Content-Type");
    if (!type || !type->starts_with("application/json")) {
      return error_reply(400, "BadRequest", "A supported MIME type could not be found.");
    }
    OJson body = OJson::parse(request.body, nullptr, false);
    if (!body.is_object()) return error_reply(400, "invalidRequest", "Invalid request body.");
    // Works on a copy, so a request refused by a later check leaves the item as it was, even when
    // its parent was already accepted.
    Item changed = item;
    if (auto parent = body.find("parentReference"); parent != body.end()) {
      if (!parent->is_object() || !parent->contains("id") || !(*parent)["id"].is_string()) {
        return error_reply(400, "invalidRequest", "Invalid parent reference.");
      }
      std::string parent_id = (*parent)["id"];
      auto target = items_.find(parent_id);
      if (target == items_.end() || !target->second.folder) return not_found();
      // Walks from the new parent up to the root. Moving "/a" into "/a/b" meets b and then a, and
      // is refused; such a move would make a circle that path_of() never gets out of.
      for (std::string walk = parent_id; !walk.empty(); walk = items_.at(walk).parent_id) {
        if (walk == item.id) {
          return error_reply(400, "invalidRequest", "Cannot move an item into itself.");
        }
      }
      changed.parent_id = parent_id;
    }
    if (auto name = body.find("name"); name != body.end()) {
      if (!name->is_string() || name->get<std::string>().empty()) {
        return error_reply(400, "invalidRequest", "Invalid name.");
      }
      changed.name = name->get<std::string>();
    }
    // Runs after both changes are gathered, so the new name is checked in the new folder. The item
    // itself is passed over, which lets a client change only the letter case of its name.
    for (const auto& [other_id, other] : items_) {
      if (other_id != item.id && other.parent_id == changed.parent_id &&
          same_name_folding_case(other.name, changed.name)) {
        return error_reply(409, "nameAlreadyExists", "The specified item name already exists.");
      }
    }
    items_[item.id] = changed;
    touch(item.id);
    return Reply{.headers = {{"Content-Type", "application/json"}}, .body = item_json(changed, "")};
  }
  return error_reply(405, "BadRequest", "The method is not allowed.");
}

// Gives the id of the folder to write into and the decoded name of the file, which need not exist
// yet. A missing parent, a parent that is a file and an empty name all come back empty, and
// callers answer 404.
std::optional<std::pair<std::string, std::string>> FakeGraph::upload_target(
    std::string_view route, std::string_view action) const {
  route.remove_suffix(action.size());
  std::optional<std::string> parent;
  std::string name;
  if (route.starts_with("/me/drive/root:/")) {
    const std::string_view raw = route.substr(std::string_view("/me/drive/root:").size());
    // The leading "/" was kept, so one is always found. "/a/b.txt" splits into folder "/a" and
    // name "b.txt"; "/b.txt" leaves an empty folder path, which is the root. Decoding after the
    // split keeps an encoded "%2F" within the name.
    const size_t slash = raw.rfind('/');
    name = percent_decode(raw.substr(slash + 1));
    parent = id_below(kRootId, raw.substr(0, slash));
  } else if (route.starts_with("/me/drive/items/")) {
    std::string_view rest = route.substr(std::string_view("/me/drive/items/").size());
    const size_t colon = rest.find(":/");
    if (colon == std::string_view::npos) return std::nullopt;
    std::string wanted = percent_decode(rest.substr(0, colon));
    if (wanted == "root") wanted = kRootId;
    if (items_.contains(wanted)) parent = wanted;
    name = percent_decode(rest.substr(colon + 2));
  }
  if (!parent || name.empty() || !items_.at(*parent).folder) return std::nullopt;
  return std::make_pair(*parent, name);
}

// The common end of plain uploads and upload sessions. A file already there keeps its id, its
// spelling of the name and its MIME type and only gets new content; a folder of that name is
// always a conflict.
Reply FakeGraph::commit_upload(const std::string& parent_id, const std::string& name,
                               std::string_view behavior, std::string content) {
  for (auto& [id, existing] : items_) {
    if (existing.parent_id != parent_id || !same_name_folding_case(existing.name, name)) continue;
    if (behavior == "fail" || existing.folder) {
      return error_reply(409, "nameAlreadyExists", "The specified item name already exists.");
    }
    existing.content = std::move(content);
    existing.last_modified = "2024-05-06T07:08:09Z";
    touch(id);
    return Reply{.headers = {{"Content-Type", "application/json"}},
                 .body = item_json(existing, "")};
  }
  Item item{.id = fmt::format("F00DCAFE12345678!{}", next_id_++),
            .name = name,
            .parent_id = parent_id,
            .content = std::move(content),
            .mime_type = "application/octet-stream",
            .last_modified = "2024-05-06T07:08:09Z"};
  // Copied first, because item is moved from in the next step.
  const std::string id = item.id;
  items_[id] = std::move(item);
  touch(id);
  return Reply{.status = 201,
               .headers = {{"Content-Type", "application/json"}},
               .body = item_json(items_.at(id), "")};
}

// A piece of an upload session: "Content-Range: bytes <first>-<last>/<total>" that continues
// where the previous one ended; the last byte commits the item.
Reply FakeGraph::upload_chunk(const ServedRequest& request, std::string_view session_id) {
  auto found = sessions_.find(std::string(session_id));
  if (found == sessions_.end()) {
    return error_reply(404, "itemNotFound", "The upload session was not found.");
  }
  Session& session = found->second;
  const auto range = request.header("Content-Range").value_or("");
  unsigned long long first = 0, last = 0, total = 0;
  // The last position is inclusive: "bytes 0-4/10" needs a body of 5 bytes. Testing last < first
  // before the subtraction keeps it from wrapping. A total of 0 never passes, as last >= total
  // then holds, which leaves 0 free to mean "not known yet" in the session.
  if (std::sscanf(range.c_str(), "bytes %llu-%llu/%llu", &first, &last, &total) != 3 ||
      last < first || last >= total || request.body.size() != last - first + 1) {
    return error_reply(400, "invalidRange", "The Content-Range header is not valid.");
  }
  // A piece must start exactly where the content so far ends, and the total must stay the one
  // first given. A refused piece changes nothing, so the client can go on with the right one.
  if (first != session.content.size() || (session.total != 0 && session.total != total)) {
    return error_reply(416, "invalidRange",
                       "The uploaded fragment overlaps data already received.");
  }
  session.total = total;
  session.content += request.body;
  if (session.content.size() < total) {
    return json_reply(202, {{"expirationDateTime", "2030-01-01T00:00:00Z"},
                            {"nextExpectedRanges", {fmt::format("{}-", session.content.size())}}});
  }
  // The session is moved out and erased before the commit, so its address is used up even when the
  // commit answers with a conflict.
  Session done = std::move(session);
  sessions_.erase(found);
  return commit_upload(done.parent_id, done.name, done.conflict_behavior, std::move(done.content));
}

// POST .../copy {"parentReference":{"id"},"name"?}: accepted at once (202 with the monitor's
// address); the copy is made now and the job reports it, or why it failed.
Reply FakeGraph::copy(const Item& item, const ServedRequest& request) {
  // A bad body or a missing target folder is answered at once; a taken name or a copy into itself
  // is reported only through the monitor.
  OJson body = OJson::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("parentReference") ||
      !body["parentReference"].is_object() || !body["parentReference"].contains("id") ||
      !body["parentReference"]["id"].is_string()) {
    return error_reply(400, "invalidRequest", "Invalid parent reference.");
  }
  const std::string parent_id = body["parentReference"]["id"];
  auto parent = items_.find(parent_id);
  if (parent == items_.end() || !parent->second.folder) return not_found();
  const std::string name = body.contains("name") && body["name"].is_string()
                               ? body["name"].get<std::string>()
                               : item.name;
  CopyJob job;
  // The item itself is not passed over here, so a copy into its own folder without a new name
  // fails as taken.
  for (const auto& [id, other] : items_) {
    if (other.parent_id == parent_id && same_name_folding_case(other.name, name)) {
      job.error_code = "nameAlreadyExists";
      job.error_message = "The specified item name already exists.";
    }
  }
  // Besides giving the error, this keeps copy_subtree() from running without end, as it would find
  // its own new copy among the children of the folder it is copying. When both errors apply, this
  // one replaces the name conflict.
  for (std::string walk = parent_id; !walk.empty(); walk = items_.at(walk).parent_id) {
    if (walk == item.id) {
      job.error_code = "invalidRequest";
      job.error_message = "Cannot copy a folder into itself.";
    }
  }
  if (job.error_code.empty()) job.resource_id = copy_subtree(item.id, parent_id, name);
  // Jobs are kept after they are done, so the count plus one is a fresh id and a monitor can be
  // polled again.
  const std::string job_id = fmt::format("job-{}", jobs_.size() + 1);
  jobs_[job_id] = std::move(job);
  return Reply{.status = 202, .headers = {{"Location", content_server_.url("/monitor/" + job_id)}}};
}

// A copy of the item and, for a folder, of everything below it; answers the new item's id.
std::string FakeGraph::copy_subtree(const std::string& id, const std::string& parent_id,
                                    const std::string& name) {
  // Content, MIME type and time come along from the original; id, name and parent are new.
  Item copy = items_.at(id);
  copy.id = fmt::format("F00DCAFE12345678!{}", next_id_++);
  copy.name = name;
  copy.parent_id = parent_id;
  const std::string copy_id = copy.id;
  items_[copy_id] = std::move(copy);
  touch(copy_id);
  // The children are collected before any is copied, because each recursive call adds items to the
  // map this loop goes through.
  std::vector<std::pair<std::string, std::string>> children;
  for (const auto& [child_id, child] : items_) {
    if (child.parent_id == id) children.emplace_back(child_id, child.name);
  }
  for (const auto& [child_id, child_name] : children) copy_subtree(child_id, copy_id, child_name);
  return copy_id;
}

// The first poll finds the job in progress; later ones its outcome.
Reply FakeGraph::monitor(std::string_view job_id) {
  auto found = jobs_.find(std::string(job_id));
  if (found == jobs_.end()) return not_found();
  CopyJob& job = found->second;
  // Counts the poll after comparing, so only the first one sees 0. A job that has already failed
  // also reports progress once.
  if (job.polls++ == 0) {
    return json_reply(
        202, {{"operation", "ItemCopy"}, {"percentageComplete", 50.0}, {"status", "inProgress"}});
  }
  if (!job.error_code.empty()) {
    // A failed copy still answers with HTTP status 200; the client has to read "status" to tell it
    // from a success.
    return json_reply(200, {{"operation", "ItemCopy"},
                            {"status", "failed"},
                            {"error", {{"code", job.error_code}, {"message", job.error_message}}}});
  }
  return json_reply(200, {{"operation", "ItemCopy"},
                          {"percentageComplete", 100.0},
                          {"resourceId", job.resource_id},
                          {"status", "completed"}});
}

// A new folder: 201 with the item; a taken name is 409 nameAlreadyExists unless the conflict
// behaviour asks to rename or replace.
Reply FakeGraph::create_child(const ServedRequest& request, const Item& parent) {
  if (!parent.folder) return not_found();
  auto type = request.header("Content-Type");
  if (!type || !type->starts_with("application/json")) {
    return error_reply(400, "BadRequest", "A supported MIME type could not be found.");
  }
  OJson body = OJson::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("name") || !body["name"].is_string() ||
      body["name"].get<std::string>().empty()) {
    return error_reply(400, "invalidRequest", "Invalid request body.");
  }
  if (!body.contains("folder")) {
    return error_reply(400, "invalidRequest", "Either 'folder' or 'file' must be provided.");
  }
  const std::string behaviour = body.value("@microsoft.graph.conflictBehavior", "fail");
  std::string name = body["name"];
  // The pointer leads into the map and holds only as long as the item stays there, which the lock
  // held by handle() ensures.
  auto taken = [&](const std::string& wanted) -> const Item* {
    for (const auto& [id, other] : items_) {
      if (other.parent_id == parent.id && same_name_folding_case(other.name, wanted)) return &other;
    }
    return nullptr;
  };
  if (const Item* existing = taken(name)) {
    // Replacing a folder gives back the existing one with its contents untouched, and no change is
    // recorded. A file of that name is not replaced and ends in the 409 below.
    if (behaviour == "replace" && existing->folder) {
      return Reply{.status = 200,
                   .headers = {{"Content-Type", "application/json"}},
                   .body = item_json(*existing, "")};
    }
    if (behaviour != "rename") {
      return error_reply(409, "nameAlreadyExists", "The specified item name already exists.");
    }
    const std::string base = name;
    // Numbers are added to the original name, not to the last attempt: with "Photos" and "Photos
    // 1" taken, the new folder is "Photos 2".
    for (int n = 1; taken(name); ++n) name = fmt::format("{} {}", base, n);
  }
  Item folder{.id = fmt::format("F00DCAFE12345678!{}", next_id_++),
              .name = name,
              .parent_id = parent.id,
              .folder = true};
  items_[folder.id] = folder;
  touch(folder.id);
  return Reply{.status = 201,
               .headers = {{"Content-Type", "application/json"}},
               .body = item_json(folder, "")};
}

Reply FakeGraph::children(const Item& folder, std::string_view route,
                          std::string_view query) const {
  // Pointers avoid copying the contents of all the files; they stay valid because the lock is held
  // until the page is made.
  std::vector<const Item*> all;
  for (const auto& [id, item] : items_) {
    if (item.parent_id == folder.id) all.push_back(&item);
  }
  return item_page(all, route, query, false);
}

// The drive's items whose name or content holds the text, letter case ignored; $top is the
// largest page asked for, and the service may send smaller ones (the page size set).
Reply FakeGraph::search(const std::string& text, std::string_view route,
                        std::string_view query) const {
  auto holds = [&](const std::string& haystack) {
    auto folded = [](std::string value) {
      // The cast to unsigned char is needed because std::tolower is undefined for negative values,
      // which bytes beyond ASCII can be in a plain char.
      for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return value;
    };
    return folded(haystack).find(folded(text)) != std::string::npos;
  };
  std::vector<const Item*> found;
  for (const auto& [id, item] : items_) {
    // A folder can match by name only. An empty search text is found in every string and so gives
    // all items but the root.
    if (!item.parent_id.empty() && (holds(item.name) || (!item.folder && holds(item.content)))) {
      found.push_back(&item);
    }
  }
  return item_page(found, route, query, true);
}

// Makes one page of a list that the caller builds anew for each request. $skiptoken is just an
// index into it, so unlike in delta() changes between two pages can shift items across the
// boundary.
Reply FakeGraph::item_page(const std::vector<const Item*>& all, std::string_view route,
                           std::string_view query, bool top_is_a_ceiling) const {
  const auto parameters = parse_query(query);
  auto parameter = [&](const std::string& name) {
    auto found = parameters.find(name);
    return found == parameters.end() ? std::string() : found->second;
  };
  size_t start = 0;
  if (auto skip = parameter("$skiptoken"); !skip.empty()) start = std::stoul(skip);
  size_t page = page_size_;
  if (auto top = parameter("$top"); !top.empty()) {
    // With a page size of 2 and $top=5, a search sends 2 items and a folder listing 5.
    page = top_is_a_ceiling ? std::min<size_t>(std::stoul(top), page_size_) : std::stoul(top);
  }
  const std::string select = parameter("$select");
  OJson body = OJson::object();
  body["@odata.context"] = base_url() + "/$metadata#Collection(driveItem)";
  OJson values = OJson::array();
  for (size_t i = start; i < all.size() && i < start + page; ++i) {
    values.push_back(OJson::parse(item_json(*all[i], select)));
  }
  body["value"] = std::move(values);
  // The last page has no link, also when it is exactly full. The route goes into the link as the
  // client spelled it, still encoded, so the link can be requested as it stands.
  if (start + page < all.size()) {
    std::string next = fmt::format("{}{}?", base_url(), route);
    if (!select.empty()) next += fmt::format("$select={}&", select);
    // Carries the size really used: a search with $top=5 cut to 2 goes on with
    // "$top=2&$skiptoken=2".
    if (!parameter("$top").empty()) next += fmt::format("$top={}&", page);
    next += fmt::format("$skiptoken={}", start + page);
    body["@odata.nextLink"] = next;
  }
  return json_reply(200, body);
}

}  // namespace kendrivel::testing
