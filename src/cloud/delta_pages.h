// One page of a cloud account's change feed, as the synchronisation engine reads it: OneDrive
// pages from the Graph delta query, Dropbox pages from files/list_folder (no cursor yet) and
// files/list_folder/continue. Each call sends one request and never waits or retries; a refused
// answer is the provider check's error and an unreadable one an API error with status 0.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cloud/cloud_error.h"
#include "cloud/dropbox_api.h"
#include "cloud/graph_api.h"
#include "persistence/remote_delta.h"

namespace kendrivel::cloud {

struct DeltaPage {
  std::vector<persistence::RemoteChange> items;
  // Another page of this listing follows, asked for with next_cursor.
  bool has_more = false;
  // OneDrive: the next link; Dropbox: the page's cursor.
  std::optional<std::string> next_cursor;
  // What to store once the listing ends: the delta link of OneDrive's last page (it may be
  // absent), the last page's cursor of Dropbox.
  std::optional<std::string> final_cursor;
};

// The first request of a full OneDrive listing, relative to the Graph base. "root" is asked for
// too: items are placed under their parents by id, and the root is known by its facet.
inline constexpr std::string_view kGraphDeltaRoute =
    "/me/drive/root/delta?$select=id,name,size,lastModifiedDateTime,file,folder,deleted,root,"
    "parentReference";

// Without a cursor the initial delta request; with one, the stored URL unchanged. A cursor, next
// link or delta link outside the Graph base's origin is refused (Api, status 0) before the
// token is sent to it.
Result<DeltaPage> fetch_graph_delta_page(const GraphClient& client,
                                              const std::optional<std::string>& cursor);
Result<DeltaPage> fetch_dropbox_delta_page(const DropboxClient& client,
                                                const std::optional<std::string>& cursor);

}  // namespace kendrivel::cloud
