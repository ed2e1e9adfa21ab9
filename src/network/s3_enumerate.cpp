#include "network/s3_enumerate.h"

#include <algorithm>
#include <set>

#include <spdlog/spdlog.h>

#include "network/s3_objects.h"
#include "util/clock.h"
#include "util/json_text.h"
#include "util/expected_macros.h"

namespace kendrivel::network {

namespace {

using Kind = NetworkErrorKind;

// The longest key S3 accepts, in bytes: the most keys of a page that can each begin the next.
constexpr size_t kMaxHeldBackKeys = 1024;

std::optional<std::string> optional_text(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return value.get<std::string>();
}

persistence::RemoteChange folder_change(const std::string& path) {
  return to_remote_change(folder_entry(path, std::nullopt));
}

// Whether a following key continues this file's key as a folder ("key/..."). Keys come in byte
// order, so the scan stops at the first one that no longer begins with the key.
bool continues_as_folder(const std::vector<const ObjectSummary*>& merged, size_t index) {
  const std::string& key = merged[index]->key;
  for (size_t next = index + 1; next < merged.size(); ++next) {
    const std::string& other = merged[next]->key;
    if (other.size() < key.size() || !other.starts_with(key)) return false;
    if (other.size() > key.size() && other[key.size()] == '/') return true;
  }
  return false;
}

}  // namespace

std::string enum_cursor_to_text(const EnumCursor& cursor) {
  Json pending = Json::array();
  for (const ObjectSummary& object : cursor.pending) pending.push_back(object_summary_to_json(object));
  Json json = Json::object();
  json["token"] = cursor.token ? Json(*cursor.token) : Json(nullptr);
  json["prev"] = cursor.prev ? Json(*cursor.prev) : Json(nullptr);
  json["pending"] = std::move(pending);
  return json.dump();
}

Result<EnumCursor> enum_cursor_from_text(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return network_fail(Kind::kOther, "Invalid S3 cursor: {}", parsed.error().message());
  try {
    const Json& json = *parsed;
    EnumCursor cursor{.token = optional_text(json.at("token")),
                      .prev = optional_text(json.at("prev"))};
    for (const Json& object : json.at("pending")) {
      ObjectSummary summary{.key = object.at("key").get<std::string>()};
      if (!object.at("size").is_null()) summary.size = object.at("size").get<uint64_t>();
      if (!object.at("modified_at").is_null()) {
        summary.modified_at = object.at("modified_at").get<int64_t>();
      }
      cursor.pending.push_back(std::move(summary));
    }
    return cursor;
  } catch (const Json::exception& error) {
    return network_fail(Kind::kOther, "Invalid S3 cursor: {}", error.what());
  }
}

Result<EnumeratePage> s3_enumerate(const S3Clients& clients, const S3Config& config,
                                          std::optional<std::string_view> cursor_text) {
  EnumCursor cursor;
  if (cursor_text) {
    ASSIGN_OR_RETURN(auto read, enum_cursor_from_text(*cursor_text));
    cursor = std::move(read);
  } else {
    spdlog::info("s3 enumerate: starting full sweep of '{}'", config.bucket);
  }
  ASSIGN_OR_RETURN(auto page, s3::list_objects_v2(clients, config, config.base_prefix, std::nullopt, cursor.token, s3::kSweepPageSize));
  if (page.is_truncated) {
    // A token that continues to itself is caught here; the sync that carries the cursors from
    // page to page catches longer cycles by the page's position, the token.
    std::set<std::string> seen;
    if (cursor.token) seen.insert(*cursor.token);
    ASSIGN_OR_RETURN(auto next, s3::next_continuation_token(page, seen, "ListObjectsV2 enumerate"));
    page.next_continuation_token = std::move(next);
  }

  std::set<std::string> known = cursor.prev ? folder_paths_for_key(config, *cursor.prev)
                                            : std::set<std::string>();
  const std::vector<const ObjectSummary*> merged =
      without_temp_objects(cursor.pending, page.objects);
  EnumeratePage result;
  const int64_t now = unix_now();
  for (const ObjectSummary& object : page.objects) {
    auto key_path = path_of_key(config, object.key);
    if (key_path && !key_path->folder_marker &&
        is_abandoned_upload(key_path->path, object.modified_at, now)) {
      result.leftovers.push_back(key_path->path);
    }
  }

  // On a truncated page a file key that every later key of the page begins with (followed by
  // nothing or a byte below '/') may yet be continued as a folder by the next page: it waits
  // for it. The keys after it are listed meanwhile; the folders above it are theirs too.
  const auto undecided = [&](const ObjectSummary& object) {
    if (!page.is_truncated) return false;
    const std::string& last = merged.back()->key;
    return last.starts_with(object.key) &&
           (last.size() == object.key.size() ||
            static_cast<unsigned char>(last[object.key.size()]) < '/');
  };
  std::optional<std::string> prev = cursor.prev;
  std::vector<ObjectSummary> held_back;
  size_t skipped = 0;
  for (size_t i = 0; i < merged.size(); ++i) {
    const ObjectSummary& object = *merged[i];
    auto key_path = path_of_key(config, object.key);
    if (!key_path) {
      ++skipped;
      continue;
    }
    if (!key_path->folder_marker && undecided(object)) {
      held_back.push_back(object);
      continue;
    }
    const bool collides = !key_path->folder_marker && continues_as_folder(merged, i);
    // A key held back from an earlier page comes after keys already listed: its folders are
    // theirs, and the folders known stay those of the last key listed.
    const bool in_order = !prev || *prev < object.key;
    if (in_order) {
      std::vector<std::string> new_folders;
      for (std::string& ancestor : ancestor_folder_paths(key_path->path, 1)) {
        if (!known.contains(ancestor)) new_folders.push_back(std::move(ancestor));
      }
      if (key_path->folder_marker && !known.contains(key_path->path)) {
        new_folders.push_back(key_path->path);
      }
      std::sort(new_folders.begin(), new_folders.end());
      for (const std::string& folder : new_folders) result.entries.push_back(folder_change(folder));
    }

    if (collides) {
      spdlog::warn("s3 enumerate: object and folder collide at '{}' — indexing the folder",
                   key_path->path);
    } else if (!key_path->folder_marker) {
      result.entries.push_back(to_remote_change({.size = object.size,
                                                 .modified = object.modified_at,
                                                 .path = key_path->path,
                                                 .name = std::string(last_segment(key_path->path))}));
    }
    if (in_order) {
      known = folder_paths_for_key(config, object.key);
      prev = object.key;
    }
  }

  if (skipped > 0) {
    spdlog::warn("s3 enumerate: skipped {} key(s) unrepresentable as paths (empty, '.' or '..' "
                 "segments)",
                 skipped);
  }
  spdlog::debug("s3 enumerate: page of {} object(s) → {} item(s), has_more={}",
                page.objects.size(), result.entries.size(), page.is_truncated);
  if (page.is_truncated) {
    // Each held-back key begins the next one, and S3 keys are at most 1024 bytes long: a longer
    // chain is no listing a server gives, and the cursor would grow with it.
    if (held_back.size() > kMaxHeldBackKeys) {
      return network_fail(Kind::kOther,
                          "The server's listing ended a page with {} keys that each begin the "
                          "next; no valid listing holds more than {}.",
                          held_back.size(), kMaxHeldBackKeys);
    }
    EnumCursor next{.token = page.next_continuation_token, .prev = prev,
                    .pending = std::move(held_back)};
    result.cursor = enum_cursor_to_text(next);
    result.position = page.next_continuation_token;
    result.has_more = true;
  }
  return result;
}

}  // namespace kendrivel::network
