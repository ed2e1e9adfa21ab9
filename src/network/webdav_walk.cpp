// WebDavConnector::enumerate: a whole source listed folder by folder, in pages of about 500
// entries, with the walk's state in the page cursor. Where the server's collection ETags are
// known to follow every change below them, folders whose ETag matches the last finished sync are
// not listed again.
#include "network/webdav_walk.h"

#include <chrono>
#include <algorithm>
#include <deque>
#include <map>
#include <thread>

#include <spdlog/spdlog.h>

#include "network/webdav_connector.h"
#include "network/webdav_multistatus.h"
#include "persistence/webdav_journal.h"
#include "util/clock.h"
#include "util/json_text.h"
#include "util/expected_macros.h"

namespace kendrivel::network {

namespace {

using Kind = NetworkErrorKind;

// Checked between rounds only, so a page can be larger: with 499 entries gathered, up to eight
// more folders are still listed in full.
constexpr size_t kPageEntries = 500;
constexpr size_t kFoldersPerRound = 8;
// Folders at depth 64 are still listed, with the root at depth 0, but the folders inside them are
// not entered. This ends a walk through a link that leads back up the tree.
constexpr uint64_t kDepthLimit = 64;
// The count of syncs since the last full walk at which a pruned walk is refused: 19 may still
// prune, 20 may not.
constexpr uint32_t kFullWalkEvery = 20;

// An unknown value is written as JSON null, which read_tri_state turns back into no value because
// null is not a boolean.
Json tri_state(const std::optional<bool>& value) { return value ? Json(*value) : Json(); }

std::optional<bool> read_tri_state(const Json& object, std::string_view key) {
  auto member = object.find(key);
  if (member == object.end() || !member->is_boolean()) return std::nullopt;
  return member->get<bool>();
}

std::string tri_state_text(const std::optional<bool>& value) {
  return value ? fmt::format("Some({})", *value) : "None";
}

std::string rfc3339_now() {
  const int64_t seconds = unix_now();
  std::time_t time = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&time, &utc);
  // tm_year counts from 1900 and tm_mon from 0, hence the additions: second 0 gives
  // "1970-01-01T00:00:00Z".
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

}  // namespace

std::string capabilities_to_json(const WebDavCapabilities& capabilities) {
  return Json{{"collection_etags", tri_state(capabilities.collection_etags)},
              {"depth_infinity", tri_state(capabilities.depth_infinity)},
              {"etags_follow_descendants", tri_state(capabilities.etags_follow_descendants)}}
      .dump();
}

// Text that is not a JSON object gives a profile with everything unknown, and decide_pruned
// answers that with a full walk.
WebDavCapabilities capabilities_from_json(std::string_view text) {
  Json json = parse_json_or_discarded(text);
  if (!json.is_object()) return {};
  // The values are matched to the struct by position, so this order must follow the order of its
  // fields.
  return {read_tri_state(json, "collection_etags"), read_tri_state(json, "depth_infinity"),
          read_tri_state(json, "etags_follow_descendants")};
}

// The frontier is an array of pairs, so a folder "/a" waiting at depth 1 is written as ["/a",1].
// walk_state_from_json insists on all four fields, so a field added or renamed here has to change
// there too.
std::string walk_state_to_json(const WalkState& state) {
  Json frontier = Json::array();
  for (const auto& [path, depth] : state.frontier) frontier.push_back(Json::array({path, depth}));
  return Json{{"version", state.version},
              {"frontier", std::move(frontier)},
              {"retained", state.retained},
              {"pruned", state.pruned}}
      .dump();
}

// Rebuilds the state a former page wrote into its cursor. Each field is checked for presence and
// type before it is read, so a damaged cursor gives an error instead of a JSON exception or a walk
// that starts over silently. Unknown extra fields are ignored.
Result<WalkState> walk_state_from_json(std::string_view text) {
  auto invalid = [](std::string_view why) {
    return network_fail(Kind::kOther, "Invalid WebDAV walk cursor: {}", why);
  };
  Json json = parse_json_or_discarded(text);
  if (json.is_discarded()) return invalid("the cursor is not JSON");
  if (!json.is_object()) return invalid("invalid type: expected struct WalkState");
  for (const char* key : {"version", "frontier", "retained", "pruned"}) {
    if (!json.contains(key)) return invalid(fmt::format("missing field `{}`", key));
  }
  const Json& version = json["version"];
  // The range check comes first, so 300 is reported as a wrong type and 2 as an unsupported
  // version.
  if (!version.is_number_unsigned() || version.get<uint64_t>() > 255) {
    return invalid("invalid type for field `version`, expected u8");
  }
  if (version.get<uint64_t>() != 1) {
    return network_fail(Kind::kOther, "Unsupported WebDAV walk cursor version {} (expected 1)",
                        version.get<uint64_t>());
  }
  WalkState state;
  if (!json["frontier"].is_array()) return invalid("invalid type for field `frontier`");
  for (const Json& item : json["frontier"]) {
    if (!item.is_array() || item.size() != 2 || !item[0].is_string() ||
        !item[1].is_number_unsigned()) {
      return invalid("invalid frontier entry, expected a path and a depth");
    }
    state.frontier.emplace_back(item[0].get<std::string>(), item[1].get<uint64_t>());
  }
  if (!json["retained"].is_array()) return invalid("invalid type for field `retained`");
  for (const Json& path : json["retained"]) {
    if (!path.is_string()) return invalid("invalid retained entry, expected a path");
    state.retained.push_back(path.get<std::string>());
  }
  if (!json["pruned"].is_boolean()) return invalid("invalid type for field `pruned`");
  state.pruned = json["pruned"].get<bool>();
  return state;
}

namespace {

// The journal of one source, when the connector has a catalogue and a key and the call a source.
struct Journal {
  // Held by reference, so a Journal must not outlive the database it was made from.
  const persistence::Database& db;
  int64_t source_id;
  std::string fingerprint;
};

// Asks the server two independent questions, and a failed request leaves its answer unknown
// instead of false. The third capability, whether ETags follow descendants, cannot be seen from
// one request; record_evidence fills it in during later walks.
WebDavCapabilities probe_webdav_capabilities(const WebDavClients& clients,
                                             const WebDavConfig& config) {
  WebDavCapabilities found;
  if (auto root = propfind(clients, config, config.root_url, "0")) {
    // Depth 0 asks for the root alone, so the first entry is the root. A successful reply with no
    // entries counts as no support, not as unknown.
    found.collection_etags = !root->empty() && root->front().etag.has_value();
  } else {
    spdlog::warn("webdav probe: collection-ETag probe failed ({}); assuming unsupported for now",
                 root.error().message());
  }
  net::Request infinity{.method = "PROPFIND",
                        .url = config.root_url.text(),
                        .headers = {{"Depth", "infinity"},
                                    {"Content-Type", "application/xml; charset=utf-8"}},
                        .body = std::string(kPropfindBody)};
  // A server that does accept infinity may try to list the whole tree, so the probe gets a short
  // total limit.
  infinity.timeouts.total = std::chrono::seconds(5);
  auto reply = send_webdav(clients, config, std::move(infinity));
  if (!reply) {
    spdlog::warn("webdav probe: Depth-infinity probe failed ({}); leaving unknown",
                 reply.error().message());
  } else if (net::is_success(reply->status)) {
    // Only the status counts here; the listing in the body is not read.
    found.depth_infinity = true;
  } else if (reply->status == 403 && has_finite_depth_precondition(reply->body)) {
    // A bare 403 may also be a plain permission refusal, so only the named precondition proves
    // that infinity is refused.
    found.depth_infinity = false;
  } else if (reply->status == 403) {
    spdlog::warn(
        "webdav probe: Depth-infinity returned 403 without the finite-depth precondition; "
        "leaving unknown");
  } else {
    spdlog::warn("webdav probe: Depth-infinity returned HTTP {}; leaving unknown", reply->status);
  }
  spdlog::debug("webdav probe: {} \u2014 collection_etags={} depth_infinity={}",
                config.root_url.text(), tri_state_text(found.collection_etags),
                tri_state_text(found.depth_infinity));
  return found;
}

// Decides at the start of a walk between a full walk and a pruned descent, and keeps the
// journal consistent with that decision.
bool decide_pruned(const WebDavClients& clients, const WebDavConfig& config,
                   const std::optional<Journal>& journal) {
  if (!journal) {
    spdlog::debug("webdav enumerate: no journal for this source \u2014 full walk from the source root");
    return false;
  }
  // Every full walk chosen with a readable state goes through here, so the counter behind the
  // periodic full walk starts again from 0. A failed reset is only logged, as the walk itself does
  // not depend on it.
  auto full_walk = [&](std::string_view reason) {
    spdlog::info("webdav enumerate: full walk from the source root ({})", reason);
    if (auto reset = persistence::set_syncs_since_full_walk(journal->db, journal->source_id, 0);
        !reset) {
      spdlog::warn("webdav enumerate: could not reset full-walk counter: {}",
                   reset.error().message());
    }
    return false;
  };

  auto stored = persistence::read_webdav_source_state(journal->db, journal->source_id);
  if (!stored) {
    spdlog::warn("webdav enumerate: could not read sync state ({}); full walk",
                 stored.error().message());
    return false;
  }
  std::optional<persistence::WebDavSourceRow> state = std::move(*stored);
  // ETags and capabilities belong to one endpoint and one set of credentials. Dropping the state
  // here also leads into the branch below that probes the server anew.
  if (state && state->identity_fingerprint != journal->fingerprint) {
    spdlog::info(
        "webdav enumerate: endpoint or credentials changed \u2014 discarding cached capabilities "
        "and ETag journal");
    if (auto cleared = persistence::clear_webdav_state(journal->db, journal->source_id); !cleared) {
      spdlog::warn("webdav enumerate: could not clear stale sync state: {}",
                   cleared.error().message());
    }
    state.reset();
  }
  // Staged ETags left by a walk that was never committed must not mix with those of the walk
  // starting now. This runs only for a walk without a cursor, so the later pages of one walk keep
  // what its earlier pages staged.
  if (auto cleared = persistence::clear_pending_folder_etags(journal->db, journal->source_id);
      !cleared) {
    spdlog::warn("webdav enumerate: could not clear uncommitted ETags ({}); full walk",
                 cleared.error().message());
    return false;
  }
  if (!state) {
    WebDavCapabilities probed = probe_webdav_capabilities(clients, config);
    if (auto saved = persistence::upsert_webdav_source_state(
            journal->db, journal->source_id, capabilities_to_json(probed), journal->fingerprint,
            rfc3339_now());
        !saved) {
      spdlog::warn("webdav enumerate: could not persist capability profile: {}",
                   saved.error().message());
    }
    // Without a stored state this walk is full whatever the probe found; the probe result only
    // selects the logged reason.
    return full_walk(probed.collection_etags == true ? "no ETag journal yet"
                                                     : "server does not report collection ETags");
  }

  const WebDavCapabilities capabilities = capabilities_from_json(state->capabilities);
  auto committed = persistence::read_committed_folder_etags(journal->db, journal->source_id);
  // Unknown counts like false here, since an empty optional does not equal true.
  if (capabilities.collection_etags != true) {
    return full_walk("server does not report collection ETags");
  }
  if (!committed || committed->empty()) return full_walk("no ETag journal yet");
  // Pruning skips whole subtrees on the strength of one ETag, so it waits until a walk has seen
  // that a change deep down reaches the folders above it.
  if (capabilities.etags_follow_descendants != true) {
    return full_walk(capabilities.etags_follow_descendants == false
                         ? "server keeps a folder's ETag when something below it changes"
                         : "not yet seen whether folder ETags follow changes below them");
  }
  if (state->syncs_since_full_walk >= kFullWalkEvery) return full_walk("periodic full-walk backstop");
  spdlog::info("webdav enumerate: ETag-pruned descent ({} sync(s) since the last full walk)",
               state->syncs_since_full_walk);
  return true;
}

struct FolderListing {
  std::string path;
  uint64_t depth = 0;
  // A placeholder error until list_round assigns the real result.
  Result<FolderLevel> level = network_fail(Kind::kOther, "not listed");
};

// Lists the round's folders at once, on threads joined before it returns: the requests spend
// their time waiting for the server, and the round is at most eight.
void list_round(const WebDavClients& clients, const WebDavConfig& config,
                std::vector<FolderListing>& round) {
  // Each thread writes only to its own listing, so no lock is needed, but the vector must not grow
  // or shrink while they run. The jthreads join when this vector is destroyed at the end of the
  // function.
  std::vector<std::jthread> threads;
  threads.reserve(round.size());
  for (FolderListing& listing : round) {
    threads.emplace_back(
        [&] { listing.level = list_folder_level(clients, config, listing.path); });
  }
}

// What the listings of a walk tell about the server's collection ETags. A folder whose ETag
// changed below a parent whose ETag did not shows that an unchanged ETag proves nothing; a parent
// whose ETag changed while its own members stayed as the catalogue has them shows that it
// follows changes below it. The weak prefix comes and goes with a second's age (Apache) and is
// not a change.
class EtagEvidence {
 public:
  // Keeps references to both arguments, so they have to outlive this object.
  EtagEvidence(const std::optional<Journal>& journal, const std::map<std::string, std::string>& committed)
      : journal_(journal), committed_(committed) {}

  // Compares one listing with the committed ETags. Say "/a" had x and "/a/b" had y. If "/a/b" now
  // has z while "/a" still has x, the parent missed a change. If "/a" has changed too and its
  // direct members are the same as before, the change came up from below. Without a journal, a
  // committed ETag or a reported one for the parent, nothing can be learned.
  void observe(std::string_view parent, const FolderLevel& level) {
    if (!journal_ || committed_.empty() || !level.own_etag) return;
    auto parent_before = committed_.find(std::string(parent));
    if (parent_before == committed_.end()) return;
    const bool parent_changed = !same_etag(parent_before->second, *level.own_etag);
    for (const DavEntry& child : level.children) {
      if (!child.entry.is_dir || !child.etag) continue;
      auto child_before = committed_.find(child.entry.path);
      if (child_before == committed_.end() || same_etag(child_before->second, *child.etag)) continue;
      if (!parent_changed) {
        // One such case is enough, and record_evidence lets it outweigh any sign of the opposite.
        not_followed_ = true;
      } else if (!followed_ && members_unchanged(parent, level)) {
        followed_ = true;
      }
      // The first changed child folder settles the listing, because the parent's side of the
      // comparison is the same for the others.
      return;
    }
  }

  bool followed() const { return followed_; }
  bool not_followed() const { return not_followed_; }

 private:
  static bool same_etag(std::string_view a, std::string_view b) {
    auto strong = [](std::string_view tag) { return tag.starts_with("W/") ? tag.substr(2) : tag; };
    return strong(a) == strong(b);
  }

  // Rules out the simpler explanation for a changed parent ETag, namely that a direct member was
  // added, removed or altered. If the catalogue cannot be read the answer is false, so no evidence
  // is claimed.
  bool members_unchanged(std::string_view parent, const FolderLevel& level) const {
    auto stored = persistence::read_remote_folder_members(journal_->db, journal_->source_id, parent);
    if (!stored) return false;
    std::vector<persistence::RemoteMember> listed;
    for (const DavEntry& child : level.children) {
      const persistence::RemoteChange change = to_remote_change(child.entry);
      // Folders go in with size and time 0, so a folder's own date does not count as a change; a
      // file's missing size or time also becomes 0.
      listed.push_back({change.path, change.is_folder, change.is_folder ? 0 : change.size.value_or(0),
                        change.is_folder ? 0 : change.modified_at.value_or(0)});
    }
    // The lists are compared element by element, so the listing has to be put in order first.
    std::sort(listed.begin(), listed.end());
    return listed == *stored;
  }

  const std::optional<Journal>& journal_;
  const std::map<std::string, std::string>& committed_;
  bool followed_ = false;
  bool not_followed_ = false;
};

// Stores what the walk learned in the capability profile. A counterexample sets false even over a
// stored true, while supporting evidence only fills in an unknown value, so a stored false is not
// turned back into true here.
void record_evidence(const Journal& journal, const EtagEvidence& evidence) {
  if (!evidence.followed() && !evidence.not_followed()) return;
  auto state = persistence::read_webdav_source_state(journal.db, journal.source_id);
  if (!state || !*state) return;
  WebDavCapabilities capabilities = capabilities_from_json((*state)->capabilities);
  std::optional<bool> seen = capabilities.etags_follow_descendants;
  if (evidence.not_followed()) {
    seen = false;
  } else if (!seen) {
    seen = true;
  }
  // Skips the write when the profile already says so, which is the usual case once the behaviour
  // is known.
  if (seen == capabilities.etags_follow_descendants) return;
  spdlog::info("webdav enumerate: folder ETags {} changes below them",
               *seen ? "follow" : "do not follow");
  capabilities.etags_follow_descendants = seen;
  if (auto saved = persistence::upsert_webdav_source_state(
          journal.db, journal.source_id, capabilities_to_json(capabilities),
          (*state)->identity_fingerprint, rfc3339_now());
      !saved) {
    spdlog::warn("webdav enumerate: could not record the ETag behaviour: {}",
                 saved.error().message());
  }
}

}  // namespace

// Produces one page of the walk. The state comes from the cursor or, on the first call, from
// decide_pruned. Folders are taken from the front of the queue in rounds, listed in parallel, and
// then handled one after another on this thread, which queues their subfolders at the back. The
// ETags seen are staged, and the page ends either with a new cursor or, when the queue is empty,
// with the retained subtrees.
Result<EnumeratePage> WebDavConnector::enumerate(
    const ConnectorSettings& settings, std::optional<std::string_view> cursor) const {
  ASSIGN_OR_RETURN(auto config, webdav_config_of(settings));

  std::optional<Journal> journal;
  // The journal only speeds walks up, so without a database, a source id or a key the walk goes on
  // and lists everything.
  if (db_ && settings.source_id && identity_key_) {
    if (auto key = identity_key_->identity_key()) {
      journal.emplace(Journal{*db_, *settings.source_id,
                              compute_identity_fingerprint(
                                  *key, webdav_endpoint(settings.config).canonical,
                                  settings.secrets)});
    } else {
      spdlog::warn("webdav enumerate: no identity key ({}); walking without a journal",
                   key.error().message());
    }
  }

  WalkState state;
  if (cursor) {
    ASSIGN_OR_RETURN(auto resumed, walk_state_from_json(*cursor));
    state = std::move(resumed);
  } else {
    // A new walk starts with the root alone, as the empty path at depth 0.
    state.frontier.emplace_back("", 0);
    // Decided once per walk and then carried in the cursor, so all pages of a walk follow the same
    // choice.
    state.pruned = decide_pruned(clients_, config, journal);
  }

  std::map<std::string, std::string> committed;
  if (journal) {
    // A failed read leaves the map empty, which turns pruning off below and also keeps
    // EtagEvidence from drawing conclusions.
    if (auto read = persistence::read_committed_folder_etags(journal->db, journal->source_id)) {
      committed = std::move(*read);
    }
  }
  const bool prune = state.pruned && !committed.empty();

  EnumeratePage page;
  std::vector<std::pair<std::string, std::string>> to_stage;
  EtagEvidence evidence(journal, committed);
  // A working copy that can be popped at the front; state.frontier itself stays as it was until it
  // is rewritten for the next cursor.
  std::deque<std::pair<std::string, uint64_t>> frontier(state.frontier.begin(),
                                                        state.frontier.end());
  while (page.entries.size() < kPageEntries && !frontier.empty()) {
    std::vector<FolderListing> round;
    while (round.size() < kFoldersPerRound && !frontier.empty()) {
      round.push_back({frontier.front().first, frontier.front().second});
      frontier.pop_front();
    }
    list_round(clients_, config, round);

    for (FolderListing& listing : round) {
      // One folder that cannot be listed fails the whole page. Passing over it would make its
      // contents look deleted, and nothing of this page has been staged yet.
      if (!listing.level) return std::unexpected(listing.level.error());
      FolderLevel& level = *listing.level;
      // Done before the shortcut for an unchanged root, so that the root's ETag is staged in that
      // case as well.
      if (level.own_etag) to_stage.emplace_back(listing.path, *level.own_etag);

      if (listing.path.empty() && prune && level.own_etag) {
        auto root = committed.find("");
        // An exact comparison, unlike the one in EtagEvidence: a weak prefix that came or went
        // causes another listing, which costs time but loses nothing.
        if (root != committed.end() && root->second == *level.own_etag) {
          spdlog::info("webdav enumerate: root ETag unchanged \u2014 whole tree verified, nothing to walk");
          // The empty path retains the whole source, so neither the queue nor the root's children
          // need handling.
          state.retained.push_back("");
          frontier.clear();
          break;
        }
      }
      evidence.observe(listing.path, level);
      page.leftovers.insert(page.leftovers.end(), level.leftovers.begin(), level.leftovers.end());
      size_t folders = 0;
      size_t skipped = 0;
      for (DavEntry& child : level.children) {
        if (child.entry.is_dir) {
          ++folders;
          // With pruning off, the end iterator stands for "no earlier ETag", so each subfolder
          // takes one of the two branches below.
          auto before = prune ? committed.find(child.entry.path) : committed.end();
          if (before != committed.end() && child.etag && before->second == *child.etag) {
            // The subtree is reported as retained instead of being listed, so entries missing from
            // the pages because of it are not taken for deleted ones.
            state.retained.push_back(child.entry.path);
            ++skipped;
          } else if (listing.depth >= kDepthLimit) {
            spdlog::warn(
                "webdav enumerate: depth limit {} reached at '{}', not descending (possible "
                "cyclic link)",
                kDepthLimit, child.entry.path);
          } else {
            frontier.emplace_back(child.entry.path, listing.depth + 1);
          }
        }
        // Reached for retained and depth-limited folders too: the folder itself is still an entry,
        // only its contents are left out.
        page.entries.push_back(to_remote_change(child.entry));
      }
      spdlog::debug(
          "webdav enumerate: {} \u2192 {} entries ({} files, {} folders{}); {} folder(s) queued, "
          "{} entries this chunk",
          listing.path.empty() ? "<root>" : listing.path, level.children.size(),
          level.children.size() - folders, folders,
          skipped > 0 ? fmt::format(", {} unchanged subtree(s) skipped", skipped) : "",
          frontier.size(), page.entries.size());
    }
  }

  // Staged ETags stay apart from the committed ones this walk compares against, and a new walk
  // clears those that were never committed. A failure here costs only later pruning, not this
  // page.
  if (journal && !to_stage.empty()) {
    if (auto staged = persistence::stage_folder_etags(journal->db, journal->source_id, to_stage);
        !staged) {
      spdlog::warn(
          "webdav enumerate: could not stage folder ETags ({}); this sync simply won't "
          "accelerate the next one",
          staged.error().message());
    }
  }
  // Runs for each page with that page's evidence alone, since the cursor does not carry any.
  if (journal) record_evidence(*journal, evidence);

  if (!frontier.empty()) {
    spdlog::debug("webdav enumerate: chunk done \u2014 {} entries this chunk, {} folder(s) still queued",
                  page.entries.size(), frontier.size());
    // Only the folders not yet taken go into the cursor; the round in progress has been handled
    // completely by now.
    state.frontier.assign(frontier.begin(), frontier.end());
    page.cursor = walk_state_to_json(state);
    page.has_more = true;
    return page;
  }
  spdlog::info("webdav enumerate: walk complete \u2014 {} entries in final chunk, {} retained subtree(s)",
               page.entries.size(), state.retained.size());
  // Handed over with the last page only. Until then the list grows inside the cursor, so the
  // caller gets the retained subtrees of all pages at once.
  page.retained = std::move(state.retained);
  return page;
}

}  // namespace kendrivel::network
