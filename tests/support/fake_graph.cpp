#include "support/fake_graph.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/url_text.h"

namespace kendrivel::testing {

namespace {

using OJson = nlohmann::ordered_json;

constexpr std::string_view kVersion = "/v1.0";
constexpr std::string_view kDriveId = "f00dcafe12345678";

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

FakeGraph::FakeGraph(const TestCertificates& tls) : server_(tls) { install(); }

void FakeGraph::install() {
  items_[kRootId] = Item{.id = kRootId, .name = "root", .parent_id = "", .folder = true};
  server_.route_unmatched([this](const ServedRequest& request) { return handle(request); });
}

std::string FakeGraph::base_url() const { return server_.url(kVersion); }

void FakeGraph::set_user(std::string id, std::string display_name,
                         std::string user_principal_name) {
  std::lock_guard lock(mutex_);
  user_id_ = std::move(id);
  display_name_ = std::move(display_name);
  principal_ = std::move(user_principal_name);
}

void FakeGraph::accept_token(std::string token) {
  std::lock_guard lock(mutex_);
  tokens_[std::move(token)] = false;
}

void FakeGraph::expire_token(const std::string& token) {
  std::lock_guard lock(mutex_);
  tokens_[token] = true;
}

void FakeGraph::throttle(int count, std::optional<std::string> retry_after) {
  std::lock_guard lock(mutex_);
  throttled_ = count;
  retry_after_ = std::move(retry_after);
}

void FakeGraph::set_page_size(size_t size) {
  std::lock_guard lock(mutex_);
  page_size_ = size;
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

std::string FakeGraph::add_item(std::string_view parent_path, Item item) {
  std::lock_guard lock(mutex_);
  auto parent = id_at(parent_path);
  if (!parent) throw std::runtime_error(fmt::format("no folder at {}", parent_path));
  item.id = fmt::format("F00DCAFE12345678!{}", next_id_++);
  item.parent_id = *parent;
  std::string id = item.id;
  items_[id] = std::move(item);
  return id;
}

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

std::string FakeGraph::path_of(const Item& item) const {
  if (item.parent_id.empty()) return "";
  return path_of(items_.at(item.parent_id)) + "/" + item.name;
}

std::string FakeGraph::item_json(const Item& item, std::string_view select) const {
  OJson json = OJson::object();
  json["@odata.etag"] = fmt::format("\"{{{}}},1\"", item.id);
  json["id"] = item.id;
  json["name"] = item.name;
  uint64_t size = item.content.size();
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
  if (!item.parent_id.empty()) {
    parent["id"] = item.parent_id;
    parent["path"] = "/drive/root:" + path_of(items_.at(item.parent_id));
    json["parentReference"] = parent;
  }
  if (item.folder) {
    json["folder"] = {{"childCount", child_count}, {"view", {{"viewType", "thumbnails"}}}};
  } else {
    json["file"] = {{"mimeType", item.mime_type}, {"hashes", {{"quickXorHash", "AAAA"}}}};
  }
  if (item.parent_id.empty()) json["root"] = OJson::object();
  if (select.empty()) return json.dump();
  // $select keeps the properties named (and the annotations).
  std::vector<std::string> wanted;
  for (std::string_view name : split(select, ',')) wanted.emplace_back(name);
  OJson picked = OJson::object();
  for (const auto& [key, value] : json.items()) {
    if (key.starts_with("@") || std::find(wanted.begin(), wanted.end(), key) != wanted.end()) {
      picked[key] = value;
    }
  }
  return picked.dump();
}

Reply FakeGraph::handle(const ServedRequest& request) {
  const size_t query_start = request.target.find('?');
  const std::string_view target = request.target;
  const std::string_view path = target.substr(0, query_start);
  const std::string_view query =
      query_start == std::string_view::npos ? "" : target.substr(query_start + 1);
  std::lock_guard lock(mutex_);

  // The pre-authenticated address a content request is redirected to: no token needed.
  if (request.method == "GET" && path.starts_with("/download/")) {
    auto found = items_.find(percent_decode(path.substr(10)));
    if (found == items_.end() || found->second.folder) return not_found();
    return Reply{.headers = {{"Content-Type", "application/octet-stream"}},
                 .body = found->second.content};
  }

  auto authorization = request.header("Authorization");
  if (!authorization || authorization->empty()) {
    return error_reply(401, "InvalidAuthenticationToken", "Access token is empty.",
                       {{"WWW-Authenticate", "Bearer realm=\"\", error=\"invalid_token\""}});
  }
  std::string_view bearer = *authorization;
  auto token = tokens_.end();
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
  if (throttled_ > 0) {
    --throttled_;
    HttpFields headers;
    if (retry_after_) headers.emplace_back("Retry-After", *retry_after_);
    return error_reply(429, "activityLimitReached", "The app or user has been throttled.",
                       std::move(headers));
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
  if (route.starts_with("/me/drive/")) return handle_drive(request, route, query);
  return error_reply(400, "BadRequest",
                     fmt::format("Resource not found for the segment '{}'.", route));
}

Reply FakeGraph::handle_drive(const ServedRequest& request, std::string_view route,
                              std::string_view query) {
  constexpr std::string_view kSearch = "/me/drive/root/search(q='";
  if (route.starts_with(kSearch) && route.ends_with("')")) {
    if (request.method != "GET")
      return error_reply(405, "BadRequest", "The method is not allowed.");
    const std::string text =
        percent_decode(route.substr(kSearch.size(), route.size() - kSearch.size() - 2));
    return search(text, route, query);
  }
  // The item the route names, and what is asked of it: "", "children" or "content".
  std::optional<std::string> id;
  std::string_view action;
  if (route == "/me/drive/root" || route == "/me/drive/root/children") {
    id = kRootId;
    if (route.ends_with("/children")) action = "children";
  } else if (route.starts_with("/me/drive/root:")) {
    std::string_view raw = route.substr(std::string_view("/me/drive/root:").size());
    if (raw.ends_with(":/children")) {
      raw.remove_suffix(std::string_view(":/children").size());
      action = "children";
    } else if (raw.ends_with(":/content")) {
      raw.remove_suffix(std::string_view(":/content").size());
      action = "content";
    } else if (raw.ends_with(':')) {
      raw.remove_suffix(1);
    }
    id = id_at(percent_decode(raw));
  } else if (route.starts_with("/me/drive/items/")) {
    std::string_view rest = route.substr(std::string_view("/me/drive/items/").size());
    const size_t slash = rest.find('/');
    if (slash != std::string_view::npos) {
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
  const Item& item = items_.at(*id);
  const auto parameters = parse_query(query);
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
    return Reply{.status = 302,
                 .headers = {{"Location",
                              server_.url(fmt::format("/download/{}?tempauth=v1.fake", item.id))}}};
  }
  if (!action.empty()) return error_reply(400, "BadRequest", "Unsupported segment type.");
  if (request.method == "GET") {
    return Reply{.headers = {{"Content-Type", "application/json"}},
                 .body = item_json(item, parameter("$select"))};
  }
  if (request.method == "DELETE") {
    if (item.id == kRootId) return error_reply(403, "accessDenied", "Cannot delete the root.");
    std::vector<std::string> doomed = {item.id};
    for (size_t i = 0; i < doomed.size(); ++i) {
      for (const auto& [other_id, other] : items_) {
        if (other.parent_id == doomed[i]) doomed.push_back(other_id);
      }
    }
    for (const auto& doomed_id : doomed) items_.erase(doomed_id);
    return Reply{.status = 204};
  }
  if (request.method == "PATCH") {
    auto type = request.header("Content-Type");
    if (!type || !type->starts_with("application/json")) {
      return error_reply(400, "BadRequest", "A supported MIME type could not be found.");
    }
    OJson body = OJson::parse(request.body, nullptr, false);
    if (!body.is_object()) return error_reply(400, "invalidRequest", "Invalid request body.");
    Item changed = item;
    if (auto parent = body.find("parentReference"); parent != body.end()) {
      if (!parent->is_object() || !parent->contains("id") || !(*parent)["id"].is_string()) {
        return error_reply(400, "invalidRequest", "Invalid parent reference.");
      }
      std::string parent_id = (*parent)["id"];
      auto target = items_.find(parent_id);
      if (target == items_.end() || !target->second.folder) return not_found();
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
    for (const auto& [other_id, other] : items_) {
      if (other_id != item.id && other.parent_id == changed.parent_id &&
          same_name_folding_case(other.name, changed.name)) {
        return error_reply(409, "nameAlreadyExists", "The specified item name already exists.");
      }
    }
    items_[item.id] = changed;
    return Reply{.headers = {{"Content-Type", "application/json"}}, .body = item_json(changed, "")};
  }
  return error_reply(405, "BadRequest", "The method is not allowed.");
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
  auto taken = [&](const std::string& wanted) -> const Item* {
    for (const auto& [id, other] : items_) {
      if (other.parent_id == parent.id && same_name_folding_case(other.name, wanted)) return &other;
    }
    return nullptr;
  };
  if (const Item* existing = taken(name)) {
    if (behaviour == "replace" && existing->folder) {
      return Reply{.status = 200,
                   .headers = {{"Content-Type", "application/json"}},
                   .body = item_json(*existing, "")};
    }
    if (behaviour != "rename") {
      return error_reply(409, "nameAlreadyExists", "The specified item name already exists.");
    }
    const std::string base = name;
    for (int n = 1; taken(name); ++n) name = fmt::format("{} {}", base, n);
  }
  Item folder{.id = fmt::format("F00DCAFE12345678!{}", next_id_++),
              .name = name,
              .parent_id = parent.id,
              .folder = true};
  items_[folder.id] = folder;
  return Reply{.status = 201,
               .headers = {{"Content-Type", "application/json"}},
               .body = item_json(folder, "")};
}

Reply FakeGraph::children(const Item& folder, std::string_view route,
                          std::string_view query) const {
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
      for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return value;
    };
    return folded(haystack).find(folded(text)) != std::string::npos;
  };
  std::vector<const Item*> found;
  for (const auto& [id, item] : items_) {
    if (!item.parent_id.empty() && (holds(item.name) || (!item.folder && holds(item.content)))) {
      found.push_back(&item);
    }
  }
  return item_page(found, route, query, true);
}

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
  if (start + page < all.size()) {
    std::string next = fmt::format("{}{}?", base_url(), route);
    if (!select.empty()) next += fmt::format("$select={}&", select);
    if (!parameter("$top").empty()) next += fmt::format("$top={}&", page);
    next += fmt::format("$skiptoken={}", start + page);
    body["@odata.nextLink"] = next;
  }
  return json_reply(200, body);
}

}  // namespace kendrivel::testing
