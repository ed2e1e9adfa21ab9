// The pieces of the WebDAV walk that outlive one call: its cursor, and the capabilities observed
// on a server, as the journal stores them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "network/network_error.h"

namespace kendrivel::network {

// What a server was seen to do; each value unknown until observed.
struct WebDavCapabilities {
  std::optional<bool> collection_etags;  // collections carry an ETag
  std::optional<bool> depth_infinity;    // PROPFIND with Depth infinity is answered
  // A collection's ETag changes when something below it changes (not only its own members):
  // only then does an unchanged ETag prove an unchanged subtree. Observed during full walks.
  std::optional<bool> etags_follow_descendants;

  bool operator==(const WebDavCapabilities&) const = default;
};

std::string capabilities_to_json(const WebDavCapabilities& capabilities);
// Unreadable text gives every value unknown.
WebDavCapabilities capabilities_from_json(std::string_view text);

// The walk between two calls: the folders still to list (path, depth), first in first out, the
// subtrees found unchanged so far, and whether the walk prunes.
struct WalkState {
  uint8_t version = 1;
  std::vector<std::pair<std::string, uint64_t>> frontier;
  std::vector<std::string> retained;
  bool pruned = false;
};

std::string walk_state_to_json(const WalkState& state);
Result<WalkState> walk_state_from_json(std::string_view text);

}  // namespace kendrivel::network
