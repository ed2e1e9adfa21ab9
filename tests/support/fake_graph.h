// A fake Microsoft Graph v1.0 service on 127.0.0.1: one signed-in user and a small drive tree
// that the test sets up, reached by the requests OneDrive clients send (the user, items by id
// and by path, children pages with $select and @odata.nextLink, content downloads by redirect,
// deletion, rename and move, new folders, the drive's search, uploads by one PUT and by upload
// session, copies of files and folders as jobs with a monitor address, and the drive's change
// feed). It is as awkward as the Graph reference allows: delta items name their parent by id
// only (no parentReference.path), deleted items carry only their id and the deleted facet, a
// full listing sends the root and then children before their parents, and one item twice, an
// incremental one sends
// the newest change first, and a renamed or moved folder is reported alone, without its
// descendants. Copy monitors and download addresses live on a second origin that refuses an
// Authorization header. It answers as the Graph reference describes: the error document
// {"error":{"code","message"}}, 401 for a missing or expired token, and for a throttled request
// (met through faults()) 429 with Retry-After. Every request is recorded.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fault_plan.h"
#include "support/http_server.h"

namespace kendrivel::testing {

class FakeGraph {
 public:
  struct Item {
    std::string id{};
    std::string name{};
    std::string parent_id{};  // empty for the root
    bool folder = false;
    std::string content{};
    std::string mime_type{};
    std::string last_modified = "2024-01-02T03:04:05Z";
    uint64_t changed = 0;  // the change-feed version of its last change
  };

  FakeGraph();
  explicit FakeGraph(const TestCertificates& tls);

  // "http(s)://127.0.0.1:<port>/v1.0"
  std::string base_url() const;
  HttpServer& server() { return server_; }

  // The account and its valid tokens; any other token is answered 401.
  void set_user(std::string id, std::string display_name, std::string user_principal_name);
  void accept_token(std::string token);
  // Answers the token as expired from now on.
  void expire_token(const std::string& token);
  // Children per page (Graph's default is 200).
  void set_page_size(size_t size);
  // Every answer waits this long before it is sent (0: none), for states that last while a
  // client waits.
  void slow_down(std::chrono::milliseconds delay);

  std::string root_id() const { return kRootId; }
  // Adds an item under the folder at `parent_path` ("/" or "" for the root); answers its id.
  std::string add_folder(std::string_view parent_path, std::string name);
  std::string add_file(std::string_view parent_path, std::string name, std::string content,
                       std::string mime_type = "application/octet-stream");
  std::optional<Item> item(const std::string& id) const;
  std::optional<Item> item_at(std::string_view path) const;
  // Changes the owner makes elsewhere; each shows in the change feed.
  void edit_file(const std::string& id, std::string content);
  void rename(const std::string& id, std::string name);
  void move(const std::string& id, const std::string& new_parent_id);
  void remove(const std::string& id);
  // Delta links handed out so far are answered 410 resyncRequired.
  void expire_delta_links();
  // Every item but the root, with its path.
  std::map<std::string, std::pair<Item, std::string>> tree() const;

  std::vector<ServedRequest> requests() const { return server_.requests(); }
  // What the second origin (copy monitors, downloads) received.
  std::vector<ServedRequest> content_requests() const { return content_server_.requests(); }

  // Faults: a request for which `answer` gives a reply gets that reply instead of the service's
  // (called before the service looks at the request, outside its lock).
  void intercept(std::function<std::optional<Reply>(const ServedRequest&)> answer);
  // Faults of the network between client and service (support/fault_plan.h), met by every
  // request before the service sees it.
  FaultPlan& faults() { return *faults_; }
  // The answer to a request Graph throttles, for faults(): 429 with its error document
  // ("activityLimitReached") and Retry-After (seconds or an HTTP-date) when given.
  static Fault throttling(std::optional<std::string> retry_after);

 private:
  // An upload session in progress: the item it will write and the bytes received so far.
  struct Session {
    std::string parent_id;
    std::string name;
    std::string conflict_behavior;
    std::string content;
    uint64_t total = 0;
  };

  static constexpr const char* kRootId = "F00DCAFE12345678!101";

  void install();
  Reply handle(const ServedRequest& request);
  Reply handle_drive(const ServedRequest& request, std::string_view route, std::string_view query);
  Reply children(const Item& folder, std::string_view route, std::string_view query) const;
  Reply create_child(const ServedRequest& request, const Item& parent);
  Reply search(const std::string& text, std::string_view route, std::string_view query) const;
  Reply item_page(const std::vector<const Item*>& all, std::string_view route,
                  std::string_view query, bool top_is_a_ceiling) const;
  std::optional<std::string> id_at(std::string_view path) const;
  std::optional<std::string> id_below(const std::string& folder_id, std::string_view raw) const;
  std::string path_of(const Item& item) const;
  std::string item_json(const Item& item, std::string_view select) const;
  std::string add_item(std::string_view parent_path, Item item);
  Reply delta(std::string_view query);
  void touch(const std::string& id) { items_.at(id).changed = ++version_; }
  void remove_subtree(const std::string& id);
  // The folder and name an upload route names, or none when the route is not an upload.
  std::optional<std::pair<std::string, std::string>> upload_target(std::string_view route,
                                                                   std::string_view action) const;
  // Writes an uploaded item under its conflict behaviour: 201 new, 200 replaced, 409 taken.
  Reply commit_upload(const std::string& parent_id, const std::string& name,
                      std::string_view behavior, std::string content);
  Reply upload_chunk(const ServedRequest& request, std::string_view session_id);
  Reply copy(const Item& item, const ServedRequest& request);
  std::string copy_subtree(const std::string& id, const std::string& parent_id,
                           const std::string& name);
  Reply monitor(std::string_view job_id);

  std::shared_ptr<FaultPlan> faults_ = std::make_shared<FaultPlan>();
  HttpServer server_;
  // The second origin: copy monitors and download addresses.
  HttpServer content_server_;
  mutable std::mutex mutex_;  // guards everything below
  std::map<std::string, Item> items_;
  std::map<std::string, bool> tokens_;  // token -> expired
  std::string user_id_ = "48d31887-5fad-4d73-a9f5-3c356e68a038";
  std::string display_name_ = "Megan Bowen";
  std::string principal_ = "megan@example.com";
  size_t page_size_ = 200;
  std::chrono::milliseconds delay_{0};
  int next_id_ = 102;
  // The change feed: a version per change, the deleted items, the delta
  // links older than `valid_from_` expired, and the pages of the listings in progress.
  struct Tombstone {
    Item item;
    uint64_t version = 0;
  };
  uint64_t version_ = 0;
  uint64_t valid_from_ = 0;
  std::vector<Tombstone> tombstones_;
  struct DeltaListing {
    std::vector<std::string> bodies;
    size_t next = 0;
    uint64_t version = 0;
  };
  std::map<std::string, DeltaListing> delta_listings_;
  std::map<std::string, Session> sessions_;
  int next_session_ = 1;
  // A copy job: the new item's id, or the failure's code and message; polled once in progress.
  struct CopyJob {
    std::string resource_id;
    std::string error_code;
    std::string error_message;
    int polls = 0;
  };
  std::map<std::string, CopyJob> jobs_;
  std::function<std::optional<Reply>(const ServedRequest&)> intercept_;
};

}  // namespace kendrivel::testing
