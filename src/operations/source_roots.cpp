/*
 * Each check answers nullopt when the action may go on and a refusal when it may not.
 * refuse_folder_root reads the source's row to choose between a local and a remote target, then
 * hands over to refuse_source_root, which looks for a source rooted at that very folder.
 * refuse_outside_sources asks the wider question of whether a local source holds the path at all.
 * The checks change nothing and only log a warning, so the caller has to stop on a refusal itself.
 */
#include "operations/source_roots.h"

#include <charconv>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "operations/path_text.h"
#include "persistence/source_resolution.h"
#include "persistence/sources.h"

namespace kendrivel::operations {

namespace {

constexpr std::string_view kVirtualRootPrefix = "/cloud-source/";

struct FoundSource {
  std::string name;
  int64_t id = 0;
};

// Reduces the match to name and id, so that refuse_source_root words remote and local roots alike.
std::optional<FoundSource> remote_root(const persistence::Database& db, int64_t source_id,
                                       const std::optional<std::string>& folder_id,
                                       std::string_view path) {
  auto found = persistence::remote_source_rooted_at(db, source_id, folder_id, path);
  if (!found) return std::nullopt;
  return FoundSource{found->name, found->id};
}

}  // namespace

// "/cloud-source/42/" loses its last "/" and gives 42; "/cloud-source/42/Docs" gives nullopt,
// because parsing stops at the inner "/".
std::optional<int64_t> cloud_source_root_id(std::string_view folder_path) {
  std::string path = to_forward_slashes(folder_path);
  while (!path.empty() && path.back() == '/') path.pop_back();
  // A bare "/cloud-source/" has lost its last "/" by now and no longer matches the prefix. Past
  // this test at least one character follows the prefix, which front() below relies on.
  if (!path.starts_with(kVirtualRootPrefix) || path.size() == kVirtualRootPrefix.size()) {
    return std::nullopt;
  }
  std::string_view digits = std::string_view(path).substr(kVirtualRootPrefix.size());
  // std::from_chars takes no leading "+", so "+7" is read as 7 only because of this; a lone "+"
  // leaves nothing and is turned down below.
  if (digits.front() == '+') digits.remove_prefix(1);
  int64_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // The whole text must be the number: "12ab" stops early, and a value too large for int64_t sets
  // ec.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return id;
}

std::optional<models::SourceRootRefusal> refuse_source_root(const persistence::Database& db,
                                                            const SourceRootTarget& target,
                                                            std::string_view verb) {
  std::optional<FoundSource> source;
  std::string shown_path;
  if (const auto* local = std::get_if<SourceRootTarget::Local>(&target.value)) {
    shown_path = local->path;
    // A path that parses as a virtual root is looked up only as a remote source; it is not tried
    // as a path on disk even when that finds nothing.
    if (auto id = cloud_source_root_id(local->path)) {
      source = remote_root(db, *id, std::nullopt, local->path);
    } else if (auto match = persistence::resolve_local_path(db, local->path,
                                                            persistence::PathMatchMode::kExact)) {
      source = FoundSource{match->name, match->id};
    }
  } else {
    const auto& remote = std::get<SourceRootTarget::Remote>(target.value);
    shown_path = remote.folder_path;
    if (auto id = cloud_source_root_id(remote.folder_path)) {
      source = remote_root(db, *id, std::nullopt, remote.folder_path);
    }
    // Unlike the local case, a virtual path that matched nothing falls back to the source and
    // folder id the target names.
    if (!source) source = remote_root(db, remote.source_id, remote.folder_id, remote.folder_path);
  }
  if (!source) return std::nullopt;
  spdlog::warn("{}: refused — {} is the root of source {} (\"{}\")", verb, shown_path, source->id,
               source->name);
  return models::SourceRootRefusal{
      source->name,
      fmt::format("\"{}\" is one of your Sources. Kendrivel won't {} it — to stop using it, remove "
                  "it under Sources.",
                  source->name, verb)};
}

// Here a match lets the action go on, where in refuse_source_root it refuses.
std::optional<std::string> refuse_outside_sources(const persistence::Database& db,
                                                  std::string_view folder_path,
                                                  std::string_view verb) {
  if (persistence::resolve_local_path(db, folder_path, persistence::PathMatchMode::kWithin)) {
    return std::nullopt;
  }
  spdlog::warn("{}: refused — {} lies in no source", verb, folder_path);
  return fmt::format("\"{}\" is not in any of your Sources. Kendrivel won't {} it.", folder_path,
                     verb);
}

std::optional<models::SourceRootRefusal> refuse_folder_root(
    const persistence::Database& db, int64_t source_id, std::string_view folder_path,
    const std::optional<std::string>& folder_id, std::string_view verb) {
  auto source = persistence::get_source(db, source_id);
  // A source that cannot be read is treated like one without a row; in this branch folder_id is
  // not used.
  if (!source || !*source || (*source)->local()) {
    return refuse_source_root(db, {SourceRootTarget::Local{std::string(folder_path)}}, verb);
  }
  return refuse_source_root(
      db, {SourceRootTarget::Remote{source_id, folder_id, std::string(folder_path)}}, verb);
}

}  // namespace kendrivel::operations
