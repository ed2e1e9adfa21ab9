// A fake Dropbox API v2 service on 127.0.0.1, remote procedure calls and content on one server:
// one account and a small tree of files and folders that the test sets up, reached by the
// requests Dropbox clients send (files/list_folder and its continuation with cursors and
// has_more, and later calls of the continuation with the changes since, deletions as "deleted"
// entries; an unknown or reset cursor is 409 reset), files/get_metadata, files/delete_v2,
// files/move_v2, files/copy_v2, files/create_folder_v2, files/search_v2 and its continuation,
// users/get_current_account, files/download with its Dropbox-API-Arg, files/upload and the upload
// session's start, append_v2 and finish, each write under its mode add, overwrite or update,
// with autorename and strict_conflict). It answers as the Dropbox reference describes: 409 with
// {"error_summary","error"} for route errors, plain-text 400 for malformed calls, 401 for a
// missing, invalid or expired token or a scope the app lacks, 429 with Retry-After for a
// throttled call (met through faults()), and slowly (held back or trickled) when told to pace its
// answers. Paths match without regard to letter case. Every request is recorded.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fault_plan.h"
#include "support/http_server.h"

namespace kendrivel::testing {

class FakeDropbox {
 public:
  struct Entry {
    std::string path_display{};
    std::string id{};
    bool folder = false;
    std::string content{};
    std::string client_modified = "2024-01-02T03:04:05Z";
    std::string rev{};  // a file's revision, new with each change of its content
  };

  FakeDropbox();
  explicit FakeDropbox(const TestCertificates& tls);

  // "http(s)://127.0.0.1:<port>/2", for the API and the content routes alike.
  std::string api_base() const { return server_.url("/2"); }
  // "127.0.0.1:<port>", for clients that take a host.
  std::string host() const;
  HttpServer& server() { return server_; }

  // account_id is "dbid:" and 35 more characters, as Dropbox's are.
  void set_account(std::string account_id, std::string display_name, std::string email);
  void accept_token(std::string token);
  void expire_token(const std::string& token);
  // Calls of routes that need the scope are refused as missing it.
  void deny_scope(std::string scope);
  // Entries per listing page.
  void set_page_size(size_t size);

  // Parent folders are made as needed.
  void add_folder(std::string_view path);
  void add_file(std::string_view path, std::string content,
                std::string client_modified = "2024-01-02T03:04:05Z");
  std::optional<Entry> entry_at(std::string_view path) const;
  // Changes of the account as its owner makes them elsewhere; each shows in the change feed.
  void edit_file(std::string_view path, std::string content);
  void remove(std::string_view path);
  void move(std::string_view from, std::string_view to);
  // Every cursor handed out so far is answered 409 reset, as after Dropbox expired them.
  void reset_cursors();
  // The whole tree, by lower-case path.
  std::map<std::string, Entry> entries() const;

  std::vector<ServedRequest> requests() const { return server_.requests(); }

  // Faults: a request for which `answer` gives a reply gets that reply instead of the service's
  // (called before the service looks at the request, outside its lock).
  void intercept(std::function<std::optional<Reply>(const ServedRequest&)> answer);
  // Faults of the network between client and service (support/fault_plan.h), met by every
  // request before the service sees it.
  FaultPlan& faults() { return *faults_; }
  // The answer to a call Dropbox throttles, for faults(): 429 with the too_many_requests error
  // and, when given, its retry_after and the Retry-After header in seconds.
  static Fault throttling(std::optional<uint64_t> retry_after);
  // A slow service or link: every reply, once made, passes through `pace`, which may hold it
  // back (Reply::delay) or trickle its body (piece_bytes, piece_interval). Called outside the
  // service's lock.
  void pace(std::function<void(const ServedRequest&, Reply&)> pace);

 private:
  // One item of a listing: an entry's lower-case path, or a deletion's metadata.
  struct ListingItem {
    std::string key;
    std::optional<nlohmann::ordered_json> deleted;
  };
  struct Listing {
    std::vector<ListingItem> items;  // in listing order
    size_t next = 0;
    size_t journal_mark = 0;  // the changes made after the listing began
  };
  // What changed, in order: an entry written at a path, or a path removed.
  struct Change {
    std::string key;
    std::optional<std::string> removed_display;  // set for a removal
  };
  struct Search {
    std::vector<std::pair<std::string, std::string>> hits;  // lower-case path, match type
    size_t next = 0;
    size_t page_size = 100;
  };

  void install();
  Reply call(const ServedRequest& request, std::string_view route, std::string_view scope,
             bool content);
  Reply list_folder(std::string_view route, const nlohmann::ordered_json& arguments);
  Reply list_folder_continue(std::string_view route, const nlohmann::ordered_json& arguments);
  Reply page(std::string cursor);
  std::string new_cursor(Listing listing);
  void record_upsert(const std::string& key) { journal_.push_back({key, std::nullopt}); }
  void remove_key(const std::string& key);
  void move_key(std::string_view from, std::string_view to);
  Reply delete_v2(std::string_view route, const nlohmann::ordered_json& arguments);
  Reply move_v2(std::string_view route, const nlohmann::ordered_json& arguments);
  Reply copy_v2(std::string_view route, const nlohmann::ordered_json& arguments);
  Reply relocate(std::string_view route, const nlohmann::ordered_json& arguments, bool copy);
  Reply create_folder_v2(std::string_view route, const nlohmann::ordered_json& arguments);
  Reply search_v2(std::string_view route, const nlohmann::ordered_json& arguments);
  Reply search_continue_v2(std::string_view route, const nlohmann::ordered_json& arguments);
  Reply search_page(const std::string& cursor);
  Reply download(std::string_view route, const nlohmann::ordered_json& arguments);
  Reply get_metadata(std::string_view route, const nlohmann::ordered_json& arguments);
  Reply upload(std::string_view route, const nlohmann::ordered_json& arguments,
               const std::string& body);
  Reply session_start(std::string_view route, const nlohmann::ordered_json& arguments,
                      const std::string& body);
  Reply session_append(std::string_view route, const nlohmann::ordered_json& arguments,
                       const std::string& body);
  Reply session_finish(std::string_view route, const nlohmann::ordered_json& arguments,
                       const std::string& body);
  // The session a cursor names once its offset is checked, or the route error.
  std::variant<std::string*, Reply> session_at(const nlohmann::ordered_json& cursor,
                                               bool in_finish);
  // Writes a file as a commit's mode ("add", "overwrite" or "update" with a rev), autorename and
  // strict_conflict ask, or answers the conflict.
  Reply commit(std::string_view route, const nlohmann::ordered_json& commit_info,
               std::string content, bool in_session);
  Reply current_account() const;
  std::optional<Reply> intercepted(const ServedRequest& request);
  // Registers a route whose replies are paced.
  void serve(const std::string& path, Handler handler);
  nlohmann::ordered_json metadata(const Entry& entry) const;
  void make_folders(std::string_view path);
  std::string next_id();
  std::string next_rev();

  std::shared_ptr<FaultPlan> faults_ = std::make_shared<FaultPlan>();
  HttpServer server_;
  mutable std::mutex mutex_;              // guards everything below
  std::map<std::string, Entry> entries_;  // by lower-case path
  std::map<std::string, bool> tokens_;    // token -> expired
  std::set<std::string> denied_scopes_;
  std::map<std::string, Listing> cursors_;
  std::vector<Change> journal_;
  std::map<std::string, Search> searches_;
  std::string account_id_ = "dbid:AAH4f99T0taONIb-OurWxbNQ6ywGRopQngc";
  std::string display_name_ = "Franz Ferdinand (Personal)";
  std::string email_ = "franz@example.com";
  size_t page_size_ = 2000;
  int counter_ = 1;
  uint64_t revisions_ = 1;
  std::map<std::string, std::string> sessions_;  // upload session id -> bytes received
  std::function<std::optional<Reply>(const ServedRequest&)> intercept_;
  std::function<void(const ServedRequest&, Reply&)> pace_;
};

}  // namespace kendrivel::testing
