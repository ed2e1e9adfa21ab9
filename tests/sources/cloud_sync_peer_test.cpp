// The cloud delta engine against the fake Graph and Dropbox services, with the tokens in a real
// GNOME Keyring and the catalogue in a real SQLite file: a first listing of 10,000 items and the
// incremental runs after changes leave the catalogue row for row equal to the service's tree,
// tags and colour labels kept on renamed and moved files; server errors, throttling, expired
// cursors and tokens and cancellation behave as a long run needs, in virtual time; a page the
// service holds back or trickles ends at the request time-out.
#include "sources/sync_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "cloud/account_clients.h"
#include "cloud/delta_pages.h"
#include "credentials/credential_store.h"
#include "persistence/sources.h"
#include "support/catalogue.h"
#include "support/fake_dropbox.h"
#include "support/fake_graph.h"
#include "support/fault_plan.h"
#include "support/http_server.h"
#include "support/remote_rows.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"
#include "util/clock.h"

namespace kendrivel::sources {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::ScopedEnv;
using Outcome = RemoteSyncOutcome::Kind;

bool ran_through(const RemoteSyncOutcome& outcome) { return outcome.kind == Outcome::kCompleted; }

constexpr std::string_view kLeftOut =
    "Sync incomplete: {} item(s) and what lies below them were left out, as the catalogue cannot "
    "hold their names or they lie more than 64 folders deep";

// Dropbox's server errors, one request each, in plain text as it sends them.
std::vector<testing::Fault> dropbox_server_errors(std::initializer_list<unsigned> statuses) {
  std::vector<testing::Fault> faults;
  for (const unsigned status : statuses) {
    faults.push_back({.status = status,
                      .headers = {{"Content-Type", "text/plain; charset=utf-8"}},
                      .body = status == 503 ? "Service Unavailable" : "Internal Server Error"});
  }
  return faults;
}

// Virtual time: every wait passes at once and is recorded; a wait can stand for a cancellation.
class VirtualWaiter final : public SyncWaiter {
 public:
  TimePoint now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  bool wait(std::chrono::milliseconds duration, const CancellationToken& token) override {
    std::lock_guard lock(mutex_);
    waits_.push_back(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
    if (cancel_on_wait_) cancel_on_wait_->cancel();
    now_ += duration;
    return !token.is_cancelled();
  }
  void cancel_on_wait(CancellationToken token) { cancel_on_wait_ = std::move(token); }
  std::vector<int64_t> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  mutable std::mutex mutex_;
  TimePoint now_{};
  std::vector<int64_t> waits_;
  std::optional<CancellationToken> cancel_on_wait_;
};

// Records events; cancels the run's token at the n-th progress event, as a user would mid-run.
class Events final : public EventSink {
 public:
  void emit(std::string_view name, const Json& payload) override {
    recorded_.emit(name, payload);
    if (name == "cloud-sync-progress" && cancel_ && ++progress_ == cancel_at_) cancel_->cancel();
  }
  void cancel_at_progress(int n, CancellationToken token) {
    cancel_at_ = n;
    progress_ = 0;
    cancel_ = std::move(token);
  }
  RecordingEventSink recorded_;

 private:
  int cancel_at_ = 0;
  int progress_ = 0;
  std::optional<CancellationToken> cancel_;
};

using Rows = testing::RemoteRows;

class DeltaSyncTest : public ::testing::Test {
 protected:
  DeltaSyncTest() {
    token_server_.route("POST", "/token", [this](const testing::ServedRequest&) {
      if (refuse_refresh_) {
        return testing::Reply{.status = 400,
                              .headers = {{"Content-Type", "application/json"}},
                              .body = R"({"error":"invalid_grant"})"};
      }
      ++refreshes_;
      const std::string token = "renewed-" + std::to_string(refreshes_);
      graph_.accept_token(token);
      dropbox_.accept_token(token);
      return testing::Reply{.headers = {{"Content-Type", "application/json"}},
                            .body = Json{
                                {"access_token", token},
                                {"refresh_token", "refresh-2"},
                                {"token_type", "bearer"},
                                {"expires_in",
                                 3600}}.dump()};
    });
    graph_.accept_token("access-1");
    dropbox_.accept_token("access-1");
  }

  models::Source add_source(models::CloudProvider provider) {
    const std::string account = provider == models::CloudProvider::kDropbox ? "dbid:a" : "od-a";
    EXPECT_TRUE(credentials::store_tokens(account, "access-1", "refresh-1", unix_now() + 3600));
    auto source =
        persistence::insert_cloud_source(catalogue_.db(), "Drive", provider, account, std::nullopt);
    EXPECT_TRUE(source);
    return *source;
  }

  models::Source reread(int64_t id) const {
    return *persistence::get_source(catalogue_.db(), id).value();
  }

  RemoteSyncOutcome sync(int64_t id, const CancellationToken& token = {}) {
    SyncEnvironment env{catalogue_.db(), events_, waiter_};
    env.set_tray_syncing = [this](bool syncing) { tray_.push_back(syncing); };
    return sync_cloud_source(env, reread(id), token);
  }

  std::optional<std::string> cursor(int64_t id) const { return reread(id).cloud()->delta_token; }

  // Every row of the source; its stored file count must match its file rows.
  Rows catalogue_rows(int64_t id) const {
    Rows rows = testing::catalogue_rows(catalogue_.db(), id);
    const auto files = std::count_if(
        rows.begin(), rows.end(), [](const std::string& row) { return row.starts_with("file "); });
    EXPECT_EQ(catalogue_.scalar("SELECT file_count FROM sources WHERE id = ?1", id), files);
    return rows;
  }
  Rows dropbox_rows() const { return testing::fake_rows(dropbox_); }
  Rows graph_rows() const { return testing::fake_rows(graph_); }

  // A tag and a colour label on a file, as the user gives them before the owner changes it.
  void mark(int64_t source_id, std::string_view path) {
    catalogue_.exec("INSERT OR IGNORE INTO tags (name, created_at) VALUES ('kept', 0)");
    catalogue_.exec(
        "INSERT INTO file_tags (file_id, tag_id, created_at) SELECT f.id, t.id, 0 FROM files f, "
        "tags t WHERE f.source_id = ?1 AND f.path = ?2 AND t.name = 'kept'",
        source_id, path);
    catalogue_.exec(
        "INSERT INTO file_color_labels (file_id, color_label_id, created_at) SELECT f.id, "
        "(SELECT max(id) FROM color_labels), 0 FROM files f WHERE f.source_id = ?1 AND f.path = ?2",
        source_id, path);
  }
  // The paths of the source's files that carry the tag, and those that carry the label.
  std::pair<std::set<std::string>, std::set<std::string>> marked_paths(int64_t source_id) const {
    auto paths = [&](std::string_view sql) {
      auto rows = catalogue_.db().with_reader([&](persistence::Connection& conn) {
        return conn.query_rows(sql, persistence::text_column, source_id);
      });
      return std::set<std::string>(rows->begin(), rows->end());
    };
    return {paths("SELECT f.path FROM files f JOIN file_tags ft ON ft.file_id = f.id "
                  "WHERE f.source_id = ?1"),
            paths("SELECT f.path FROM files f JOIN file_color_labels fl ON fl.file_id = f.id "
                  "WHERE f.source_id = ?1 AND fl.color_label_id = (SELECT max(id) FROM "
                  "color_labels)")};
  }

  std::vector<std::string> names() const { return events_.recorded_.names(); }

  // One keyring for the suite: the secret store's bus connection lives as long as the process.
  static void SetUpTestSuite() { keyring_ = new testing::PrivateSecretService(); }
  static void TearDownTestSuite() {
    delete keyring_;
    keyring_ = nullptr;
  }
  static testing::PrivateSecretService* keyring_;
  testing::FakeGraph graph_;
  testing::FakeDropbox dropbox_;
  testing::HttpServer token_server_;
  int refreshes_ = 0;
  bool refuse_refresh_ = false;
  ScopedEnv test_mode_{"KENDRIVEL_E2E", "1"};
  ScopedEnv graph_base_{"KENDRIVEL_E2E_GRAPH_BASE_URL", graph_.base_url()};
  ScopedEnv dropbox_base_{"KENDRIVEL_E2E_DROPBOX_API_BASE", dropbox_.api_base()};
  ScopedEnv dropbox_token_{"KENDRIVEL_E2E_DROPBOX_TOKEN_URL", token_server_.url("/token")};
  ScopedEnv onedrive_token_{"KENDRIVEL_E2E_ONEDRIVE_TOKEN_URL", token_server_.url("/token")};
  testing::TestCatalogue catalogue_;
  Events events_;
  VirtualWaiter waiter_;
  std::vector<bool> tray_;
};

testing::PrivateSecretService* DeltaSyncTest::keyring_ = nullptr;

TEST_F(DeltaSyncTest, DropboxFirstListingAndChangesLeaveTheCatalogueEqualToTheAccount) {
  // 10,000 items: 100 folders of 99 files, in pages of 1,000.
  for (int folder = 0; folder < 100; ++folder) {
    for (int file = 0; file < 99; ++file) {
      dropbox_.add_file(fmt::format("/Folder {:03}/file {:02}.txt", folder, file),
                        std::string(static_cast<size_t>(file), 'x'));
    }
  }
  dropbox_.set_page_size(1000);
  const models::Source source = add_source(models::CloudProvider::kDropbox);

  auto first = sync(source.id);
  ASSERT_TRUE(ran_through(first)) << first.error;
  EXPECT_EQ(first.stats.files_added, 9900u);
  EXPECT_EQ(catalogue_rows(source.id), dropbox_rows());
  EXPECT_EQ(reread(source.id).sync_status, models::SyncStatus::kIdle);
  EXPECT_TRUE(cursor(source.id));
  EXPECT_EQ(events_.recorded_.payloads_of("cloud-sync-progress").size(), 10u);
  const Json completed = events_.recorded_.payloads_of("cloud-sync-completed").back();
  EXPECT_EQ(completed["filesAdded"], 9900);
  EXPECT_EQ(completed["filesDeleted"], 0);
  EXPECT_EQ(tray_, (std::vector<bool>{true, false}));

  // The owner changes things elsewhere: a rename, a move between folders, a folder moved
  // whole, an edit, a file and a folder removed.
  mark(source.id, "/Folder 000/file 01.txt");
  mark(source.id, "/Folder 001/file 02.txt");
  mark(source.id, "/Folder 002/file 03.txt");
  dropbox_.move("/Folder 000/file 01.txt", "/Folder 000/renamed.txt");
  dropbox_.move("/Folder 001/file 02.txt", "/Folder 050/moved here.txt");
  dropbox_.move("/Folder 002", "/Archive/Folder 002");
  dropbox_.edit_file("/Folder 003/file 04.txt", "grown to a longer text");
  dropbox_.remove("/Folder 004/file 05.txt");
  dropbox_.remove("/Folder 005");
  events_.recorded_.clear();

  auto second = sync(source.id);
  ASSERT_TRUE(ran_through(second)) << second.error;
  EXPECT_EQ(catalogue_rows(source.id), dropbox_rows());
  const std::set<std::string> moved = {"/Folder 000/renamed.txt", "/Folder 050/moved here.txt",
                                       "/Archive/Folder 002/file 03.txt"};
  EXPECT_EQ(marked_paths(source.id), std::pair(moved, moved));
  EXPECT_EQ(second.stats.files_deleted, 1u + 99u);
}

TEST_F(DeltaSyncTest, OneDriveFirstListingAndChangesLeaveTheCatalogueEqualToTheDrive) {
  std::vector<std::string> files;
  for (int folder = 0; folder < 20; ++folder) {
    const std::string name = fmt::format("Folder {:02}", folder);
    graph_.add_folder("/", name);
    for (int file = 0; file < 100; ++file) {
      files.push_back(graph_.add_file("/" + name, fmt::format("file {:02}.txt", file),
                                      std::string(static_cast<size_t>(file), 'x'), "text/plain"));
    }
  }
  graph_.set_page_size(500);
  const models::Source source = add_source(models::CloudProvider::kOneDrive);

  auto first = sync(source.id);
  ASSERT_TRUE(ran_through(first)) << first.error;
  EXPECT_EQ(first.stats.files_added, 2000u);
  EXPECT_EQ(catalogue_rows(source.id), graph_rows());
  EXPECT_THAT(cursor(source.id).value_or(""), ::testing::HasSubstr("/me/drive/root/delta?token="));

  mark(source.id, "/Folder 00/file 01.txt");
  mark(source.id, "/Folder 01/file 02.txt");
  graph_.rename(files[1], "renamed.txt");
  graph_.move(files[100 + 2], graph_.root_id());
  graph_.edit_file(files[300 + 4], "grown to a longer text");
  graph_.remove(files[400 + 5]);
  graph_.remove(graph_.item_at("/Folder 05")->id);

  auto second = sync(source.id);
  ASSERT_TRUE(ran_through(second)) << second.error;
  EXPECT_EQ(catalogue_rows(source.id), graph_rows());
  const std::set<std::string> moved = {"/Folder 00/renamed.txt", "/file 02.txt"};
  EXPECT_EQ(marked_paths(source.id), std::pair(moved, moved));
  EXPECT_EQ(second.stats.files_updated, 3u);
  EXPECT_EQ(second.stats.files_deleted, 1u + 100u);
}

TEST_F(DeltaSyncTest, PassingFailuresAreWaitedOutAndLastingOnesEndTheRun) {
  dropbox_.add_file("/a.txt", "a");
  const models::Source source = add_source(models::CloudProvider::kDropbox);

  // Passing failures are waited out under the sync's retry policy: 5 s, then twice as long
  // after each further failure, or as long as a busy service asks.
  dropbox_.faults().fail_next(dropbox_server_errors({503, 502, 504}));
  ASSERT_TRUE(ran_through(sync(source.id)));
  dropbox_.faults().fail_next(std::vector(2, testing::FakeDropbox::throttling(std::nullopt)));
  ASSERT_TRUE(ran_through(sync(source.id)));
  dropbox_.faults().fail_next({testing::FakeDropbox::throttling(7)});
  ASSERT_TRUE(ran_through(sync(source.id)));
  EXPECT_EQ(waiter_.waits(), (std::vector<int64_t>{5, 10, 20, 5, 10, 7}));
  EXPECT_EQ(events_.recorded_.payloads_of("cloud-sync-error").size(), 0u);

  // The fourth failure in a row ends the run.
  struct Case {
    std::function<void()> arrange;
    std::string error;
  };
  const Case cases[] = {
      {[&] {
         dropbox_.faults().fail_next(dropbox_server_errors({503, 503, 503, 503}));
       },
       "API error (503): Service Unavailable"},
      {[&] {
         dropbox_.faults().fail_next(dropbox_server_errors({500, 502, 504, 500}));
       },
       "API error (500): Internal Server Error"},
      {[&] { dropbox_.faults().fail_next(std::vector(4, testing::FakeDropbox::throttling(1))); },
       "Rate limited, retry after 1 seconds"},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> before = cursor(source.id);
    events_.recorded_.clear();
    c.arrange();
    auto failed = sync(source.id);
    ASSERT_FALSE(ran_through(failed)) << c.error;
    EXPECT_EQ(failed.error, c.error);
    const auto errors = events_.recorded_.payloads_of("cloud-sync-error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["error"], c.error);
    EXPECT_EQ(cursor(source.id), before);
    EXPECT_EQ(tray_.back(), false);
  }
}

TEST_F(DeltaSyncTest, AnExpiredCursorRelistsEverythingAndReconciles) {
  dropbox_.add_file("/keep.txt", "k");
  dropbox_.add_file("/Old/gone.txt", "g");
  const models::Source source = add_source(models::CloudProvider::kDropbox);
  ASSERT_TRUE(ran_through(sync(source.id)));
  // Changes the feed will never report once the cursors are reset.
  dropbox_.remove("/Old");
  dropbox_.add_file("/New/new.txt", "n");
  dropbox_.reset_cursors();

  auto relisted = sync(source.id);
  ASSERT_TRUE(ran_through(relisted)) << relisted.error;
  EXPECT_EQ(catalogue_rows(source.id), dropbox_rows());
  EXPECT_EQ(relisted.stats.files_deleted, 1u);

  // OneDrive: an expired delta link (410 resyncRequired) is the same.
  graph_.add_file("/", "x.txt", "x");
  const models::Source drive = add_source(models::CloudProvider::kOneDrive);
  ASSERT_TRUE(ran_through(sync(drive.id)));
  const std::string gone = graph_.item_at("/x.txt")->id;
  graph_.expire_delta_links();
  graph_.remove(gone);
  graph_.add_file("/", "y.txt", "y");
  graph_.expire_delta_links();
  auto drive_relisted = sync(drive.id);
  ASSERT_TRUE(ran_through(drive_relisted)) << drive_relisted.error;
  EXPECT_EQ(catalogue_rows(drive.id), graph_rows());
  EXPECT_TRUE(waiter_.waits().empty());
}

TEST_F(DeltaSyncTest, AnAccessTokenThatExpiresMidRunIsRenewedOnce) {
  for (int i = 0; i < 30; ++i) dropbox_.add_file(fmt::format("/f{:02}.txt", i), "x");
  dropbox_.set_page_size(10);
  const models::Source source = add_source(models::CloudProvider::kDropbox);
  // The token expires after the first page.
  class ExpireAfterFirstPage final : public EventSink {
   public:
    explicit ExpireAfterFirstPage(testing::FakeDropbox& fake) : fake_(fake) {}
    void emit(std::string_view name, const Json& payload) override {
      if (name == "cloud-sync-progress" && !expired_) {
        fake_.expire_token("access-1");
        expired_ = true;
      }
      recorded.emit(name, payload);
    }
    RecordingEventSink recorded;

   private:
    testing::FakeDropbox& fake_;
    bool expired_ = false;
  } events(dropbox_);
  SyncEnvironment env{catalogue_.db(), events, waiter_};
  auto run = sync_cloud_source(env, reread(source.id), CancellationToken());
  ASSERT_TRUE(ran_through(run)) << run.error;
  EXPECT_EQ(run.stats.files_added, 30u);
  EXPECT_EQ(refreshes_, 1);
  EXPECT_EQ(credentials::retrieve_tokens("dbid:a")->access_token, "renewed-1");

  // A renewal the provider refuses marks the source as needing a sign-in.
  refuse_refresh_ = true;
  dropbox_.expire_token("renewed-1");
  dropbox_.add_file("/late.txt", "l");
  auto refused = sync_cloud_source(env, reread(source.id), CancellationToken());
  ASSERT_FALSE(ran_through(refused));
  EXPECT_EQ(refused.failed_status, models::SyncStatus::kAuthRequired);
  EXPECT_EQ(reread(source.id).sync_status, models::SyncStatus::kAuthRequired);
  EXPECT_EQ(events.recorded.payloads_of("cloud-sync-error").back()["error"],
            "Authentication required");
}

TEST_F(DeltaSyncTest, ACancelledRunResumesFromItsLastCommittedCheckpoint) {
  dropbox_.add_file("/seed.txt", "s");
  dropbox_.set_page_size(4);
  const models::Source source = add_source(models::CloudProvider::kDropbox);
  ASSERT_TRUE(ran_through(sync(source.id)));
  const std::optional<std::string> start = cursor(source.id);
  // 100 changes: 25 pages of an incremental run.
  for (int i = 0; i < 100; ++i) dropbox_.add_file(fmt::format("/new/{:03}.txt", i), "n");

  CancellationToken token;
  events_.cancel_at_progress(15, token);
  auto cancelled = sync(source.id, token);
  ASSERT_FALSE(ran_through(cancelled));
  EXPECT_EQ(cancelled.kind, Outcome::kCancelled);
  // The checkpoint of the 10th page is stored, not the continuation of the 15th.
  const std::optional<std::string> checkpoint = cursor(source.id);
  EXPECT_NE(checkpoint, start);
  EXPECT_EQ(catalogue_.scalar("SELECT count(*) FROM files WHERE source_id = ?1", source.id),
            1 + 15 * 4 - 1);

  // The next run replays the pages after the checkpoint and ends equal to the account.
  events_.cancel_at_progress(0, CancellationToken());
  auto resumed = sync(source.id);
  ASSERT_TRUE(ran_through(resumed)) << resumed.error;
  EXPECT_EQ(catalogue_rows(source.id), dropbox_rows());

  // A cancellation during a wait ends the run at once and stores nothing.
  dropbox_.add_file("/more.txt", "m");
  const std::optional<std::string> before = cursor(source.id);
  CancellationToken waiting;
  waiter_.cancel_on_wait(waiting);
  dropbox_.faults().fail_next({testing::FakeDropbox::throttling(60)});
  auto stopped = sync(source.id, waiting);
  ASSERT_FALSE(ran_through(stopped));
  EXPECT_EQ(stopped.kind, Outcome::kCancelled);
  EXPECT_EQ(cursor(source.id), before);
}

TEST_F(DeltaSyncTest, APageHeldBackOrTrickledEndsAtTheRequestTimeOutAndResumesFromTheCheckpoint) {
  ScopedEnv time_out{"KENDRIVEL_E2E_CLOUD_REQUEST_TIMEOUT_MS", "2000"};
  dropbox_.add_file("/seed.txt", "s");
  dropbox_.set_page_size(4);
  const models::Source source = add_source(models::CloudProvider::kDropbox);
  ASSERT_TRUE(ran_through(sync(source.id)));

  struct Case {
    std::string name;
    std::function<void(testing::Reply&)> slow;
  };
  const Case cases[] = {
      {"held", [](testing::Reply& reply) { reply.delay = 30s; }},
      {"trickled",
       [](testing::Reply& reply) {
         reply.piece_bytes = 8;
         reply.piece_interval = 250ms;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 100 new files: an incremental run of 25 pages, whose 15th the service does not deliver.
    for (int i = 0; i < 100; ++i) dropbox_.add_file(fmt::format("/{}/{:03}.txt", c.name, i), "n");
    std::atomic<bool> stalled = true;
    std::atomic<int> continuations = 0;
    dropbox_.pace([&](const testing::ServedRequest& request, testing::Reply& reply) {
      if (request.target == "/2/files/list_folder/continue" && stalled && ++continuations >= 15) {
        c.slow(reply);
      }
    });
    const size_t requests_before = dropbox_.requests().size();
    const size_t waits_before = waiter_.waits().size();
    const int64_t files_before =
        catalogue_.scalar("SELECT count(*) FROM files WHERE source_id = ?1", source.id).value();
    events_.recorded_.clear();

    auto stopped = sync(source.id);
    ASSERT_FALSE(ran_through(stopped));
    EXPECT_EQ(stopped.kind, Outcome::kFailed);
    EXPECT_THAT(stopped.error, ::testing::HasSubstr("timed out"));
    const auto errors = events_.recorded_.payloads_of("cloud-sync-error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["error"], stopped.error);
    EXPECT_EQ(events_.recorded_.payloads_of("cloud-sync-progress").size(), 14u);
    EXPECT_EQ(tray_.back(), false);
    // Three retries of the same page after 5, 10 and 20 s, each given up at the time-out.
    std::vector<std::string> asked;
    const auto requests = dropbox_.requests();
    for (size_t i = requests_before; i < requests.size(); ++i) {
      asked.push_back(Json::parse(requests[i].body).value("cursor", ""));
    }
    ASSERT_EQ(asked.size(), 14u + 4u);
    EXPECT_THAT(std::vector(asked.begin() + 14, asked.end()), ::testing::Each(asked[14]));
    const std::vector<int64_t> waits = waiter_.waits();
    EXPECT_EQ(std::vector(waits.begin() + static_cast<std::ptrdiff_t>(waits_before), waits.end()),
              (std::vector<int64_t>{5, 10, 20}));
    // The 14 pages delivered stay; the stored cursor is the checkpoint after the 10th.
    EXPECT_EQ(catalogue_.scalar("SELECT count(*) FROM files WHERE source_id = ?1", source.id),
              files_before + 14 * 4 - 1);
    EXPECT_EQ(cursor(source.id), asked[10]);

    stalled = false;
    auto resumed = sync(source.id);
    ASSERT_TRUE(ran_through(resumed)) << resumed.error;
    EXPECT_EQ(Json::parse(dropbox_.requests()[requests_before + asked.size()].body)["cursor"],
              asked[10]);
    EXPECT_EQ(catalogue_rows(source.id), dropbox_rows());
    dropbox_.pace({});
  }
}

// A catalogue that an earlier run left: its rows and the cursor it stored, as the service gave it
// (a Dropbox list_folder cursor, a Graph delta link), read here through the provider client
// alone. The run continues from it: it asks for the changes since then, and only for those.
TEST_F(DeltaSyncTest, ACursorStoredByAnEarlierRunIsFollowedFromWhereItStopped) {
  const auto http = cloud::provider_http_client();
  // The last cursor of a full listing, page by page as the service pages it.
  const auto listed_to_the_end = [](auto fetch) {
    std::optional<std::string> cursor;
    for (;;) {
      auto page = fetch(cursor);
      EXPECT_TRUE(page) << page.error().message();
      if (!page || !page->has_more) return page ? page->final_cursor : std::nullopt;
      cursor = page->next_cursor;
    }
  };
  struct Case {
    models::CloudProvider provider;
    std::function<std::optional<std::string>()> stored_cursor;
    std::function<void()> change;
    std::function<std::vector<testing::ServedRequest>()> requests;
    std::function<Rows()> rows;
  };
  for (int i = 0; i < 9; ++i) dropbox_.add_file(fmt::format("/d/{}.txt", i), "x");
  for (int i = 0; i < 9; ++i) graph_.add_file("/", fmt::format("{}.txt", i), "x");
  dropbox_.set_page_size(4);
  graph_.set_page_size(4);
  const Case cases[] = {
      {models::CloudProvider::kDropbox,
       [&] {
         return listed_to_the_end([&](const std::optional<std::string>& cursor) {
           return cloud::fetch_dropbox_delta_page(
               cloud::new_dropbox_client(http, cloud::dropbox_endpoints(), "access-1"), cursor);
         });
       },
       [&] { dropbox_.add_file("/d/late.txt", "l"); },
       [&] { return dropbox_.requests(); }, [&] { return dropbox_rows(); }},
      {models::CloudProvider::kOneDrive,
       [&] {
         return listed_to_the_end([&](const std::optional<std::string>& cursor) {
           return cloud::fetch_graph_delta_page(
               cloud::new_graph_client(http, cloud::graph_base_url(), "access-1"), cursor);
         });
       },
       [&] { graph_.add_file("/", "late.txt", "l"); },
       [&] { return graph_.requests(); },
       [&] { return graph_rows(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(models::cloud_provider_text(c.provider));
    const models::Source source = add_source(c.provider);
    ASSERT_TRUE(ran_through(sync(source.id)));
    const std::optional<std::string> stored = c.stored_cursor();
    ASSERT_TRUE(stored);
    ASSERT_TRUE(persistence::set_delta_token(catalogue_.db(), source.id, stored));
    c.change();
    const size_t before = c.requests().size();

    auto resumed = sync(source.id);
    ASSERT_TRUE(ran_through(resumed)) << resumed.error;
    EXPECT_EQ(resumed.stats.files_added, 1u);
    EXPECT_EQ(resumed.stats.files_deleted, 0u);
    EXPECT_EQ(catalogue_rows(source.id), c.rows());
    const auto requests = c.requests();
    ASSERT_GT(requests.size(), before);
    const testing::ServedRequest& first = requests[before];
    if (c.provider == models::CloudProvider::kDropbox) {
      EXPECT_EQ(first.target, "/2/files/list_folder/continue");
      EXPECT_EQ(Json::parse(first.body).value("cursor", ""), *stored);
    } else {
      EXPECT_TRUE(stored->ends_with(first.target)) << first.target;
    }
  }
}

TEST_F(DeltaSyncTest, OnlyCloudSourcesRun) {
  const int64_t local = catalogue_.add_local_source("Disk", "/tmp");
  auto refused = sync(local);
  ASSERT_FALSE(ran_through(refused));
  EXPECT_EQ(refused.error, "Only cloud sources sync through the cloud delta engine");
  EXPECT_TRUE(names().empty());
  EXPECT_TRUE(tray_.empty());
}

// Graph's delta names parents by id only, sends children before parents and an item twice,
// reports a renamed or moved folder alone and a deleted item by its id: the catalogue follows
// the drive row for row, tags and labels on the files that moved with their folders.
TEST_F(DeltaSyncTest, OneDriveTreeTrackedByIdFollowsRenamesMovesAndDeletions) {
  const std::string projects = graph_.add_folder("/", "Projects");
  graph_.add_folder("/Projects", "2024");
  const std::string quarter = graph_.add_folder("/Projects/2024", "Q1 #?%+ ü");
  graph_.add_file("/Projects/2024/Q1 #?%+ ü", "plan.txt", "plan");
  graph_.add_file("/Projects", "notes.txt", "notes");
  const std::string archive = graph_.add_folder("/", "Archive");
  const std::string top = graph_.add_file("/", "top.txt", "t");
  graph_.set_page_size(2);
  const models::Source source = add_source(models::CloudProvider::kOneDrive);

  auto first = sync(source.id);
  ASSERT_TRUE(ran_through(first)) << first.error;
  EXPECT_EQ(catalogue_rows(source.id), graph_rows());
  EXPECT_EQ(first.stats.files_added, 3u);
  mark(source.id, "/Projects/2024/Q1 #?%+ ü/plan.txt");
  mark(source.id, "/Projects/notes.txt");

  graph_.rename(projects, "Work");
  graph_.move(quarter, archive);
  graph_.remove(top);
  auto second = sync(source.id);
  ASSERT_TRUE(ran_through(second)) << second.error;
  EXPECT_EQ(catalogue_rows(source.id), graph_rows());
  const std::set<std::string> kept = {"/Archive/Q1 #?%+ ü/plan.txt", "/Work/notes.txt"};
  EXPECT_EQ(marked_paths(source.id), std::pair(kept, kept));
  EXPECT_EQ(second.stats.files_deleted, 1u);

  // A full relisting after an expired delta link leaves the same rows.
  graph_.expire_delta_links();
  ASSERT_TRUE(ran_through(sync(source.id)));
  EXPECT_EQ(catalogue_rows(source.id), graph_rows());
  EXPECT_EQ(marked_paths(source.id), std::pair(kept, kept));
}

// The examples of the Graph reference's delta page, replayed through our client: an initial
// page whose items carry no parent, and a last page that deletes a folder.
TEST_F(DeltaSyncTest, TheReferenceExamplesOfTheDeltaQueryAreRead) {
  const models::Source source = add_source(models::CloudProvider::kOneDrive);
  const std::string base = graph_.base_url();
  graph_.intercept([&](const testing::ServedRequest& request) -> std::optional<testing::Reply> {
    if (!request.target.starts_with("/v1.0/me/drive")) return std::nullopt;
    const bool first = request.target.starts_with("/v1.0/me/drive/root/delta?$select");
    // As the reference prints them, with its addresses moved to this service's origin.
    std::string body =
        first ? R"json({"value":[{"id":"0123456789abc","name":"folder2","folder":{}},
                {"id":"123010204abac","name":"file.txt","file":{}},
                {"id":"2353010204ddgg","name":"file5.txt","deleted":{}}],
                "@odata.nextLink":"BASE/me/drive/delta(token=1230919asd190410jlka)"})json"
              : R"json({"value":[{"id":"0123456789abc","name":"folder2","folder":{},"deleted":{}},
                {"id":"123010204abac","name":"file.txt","file":{}}],
                "@odata.deltaLink":"BASE/me/drive/root/delta?(token='MzslMjM0OyUyMzE7MzsyM2YwNDVhMS1l')"})json";
    body.replace(body.find("BASE"), 4, base);
    return testing::Reply{.headers = {{"Content-Type", "application/json"}}, .body = body};
  });
  auto run = sync(source.id);
  ASSERT_TRUE(ran_through(run)) << run.error;
  EXPECT_EQ(cursor(source.id),
            base + "/me/drive/root/delta?(token='MzslMjM0OyUyMzE7MzsyM2YwNDVhMS1l')");
  // Items whose parent never came are not guessed into the root.
  EXPECT_TRUE(catalogue_rows(source.id).empty());
}

// The token goes only to the Graph origin: a stored delta link elsewhere is dropped for a full
// listing, and a link elsewhere in an answer is neither followed nor stored.
TEST_F(DeltaSyncTest, TheTokenNeverLeavesTheGraphOrigin) {
  testing::HttpServer elsewhere;
  graph_.add_file("/", "a.txt", "a");
  const models::Source source = add_source(models::CloudProvider::kOneDrive);
  ASSERT_TRUE(persistence::set_delta_token(catalogue_.db(), source.id,
                                           elsewhere.url("/v1.0/me/drive/root/delta?token=1")));
  auto relisted = sync(source.id);
  ASSERT_TRUE(ran_through(relisted)) << relisted.error;
  EXPECT_EQ(catalogue_rows(source.id), graph_rows());
  const std::string stored = cursor(source.id).value_or("");
  EXPECT_TRUE(stored.starts_with(graph_.base_url())) << stored;

  for (const char* link : {"@odata.nextLink", "@odata.deltaLink"}) {
    SCOPED_TRACE(link);
    graph_.intercept([&](const testing::ServedRequest& request) -> std::optional<testing::Reply> {
      if (!request.target.starts_with("/v1.0/me/drive/root/delta")) return std::nullopt;
      return testing::Reply{.headers = {{"Content-Type", "application/json"}},
                            .body = Json{{"value", Json::array()},
                                         {link, elsewhere.url("/v1.0/me/drive/root/delta?token=2")}}
                                        .dump()};
    });
    auto refused = sync(source.id);
    ASSERT_FALSE(ran_through(refused));
    EXPECT_EQ(refused.kind, Outcome::kFailed);
    EXPECT_EQ(cursor(source.id), stored);
  }
  EXPECT_TRUE(elsewhere.requests().empty()) << "the token went to another origin";
}

// A source catalogued before its items were kept by id lists everything once, whatever cursor
// it stored: a delta alone could not place its items.
TEST_F(DeltaSyncTest, ASourceWithoutItemsKeptByIdListsEverythingFirst) {
  graph_.add_folder("/", "Docs");
  graph_.add_file("/Docs", "a.txt", "a");
  const models::Source source = add_source(models::CloudProvider::kOneDrive);
  ASSERT_TRUE(persistence::set_delta_token(catalogue_.db(), source.id,
                                           graph_.base_url() + "/me/drive/root/delta?token=old"));
  auto run = sync(source.id);
  ASSERT_TRUE(ran_through(run)) << run.error;
  EXPECT_EQ(catalogue_rows(source.id), graph_rows());
  for (const auto& request : graph_.requests())
    EXPECT_EQ(request.target.find("token=old"), std::string::npos);
}

// A continuation already followed in this run ends the run instead of paging for ever.
TEST_F(DeltaSyncTest, AContinuationSeenBeforeInTheRunEndsIt) {
  const models::Source drive = add_source(models::CloudProvider::kOneDrive);
  int delta_requests = 0;
  graph_.intercept([&](const testing::ServedRequest& request) -> std::optional<testing::Reply> {
    if (!request.target.starts_with("/v1.0/me/drive/root/delta")) return std::nullopt;
    ++delta_requests;
    // A → B → A.
    const bool at_a = request.target.find("skiptoken=A") != std::string::npos;
    return testing::Reply{
        .headers = {{"Content-Type", "application/json"}},
        .body = Json{{"value", Json::array()},
                     {"@odata.nextLink",
                      graph_.base_url() + "/me/drive/root/delta?$skiptoken=" + (at_a ? "B" : "A")}}
                    .dump()};
  });
  auto looped = sync(drive.id);
  ASSERT_FALSE(ran_through(looped));
  EXPECT_EQ(looped.kind, Outcome::kFailed);
  EXPECT_EQ(delta_requests, 3);

  const models::Source box = add_source(models::CloudProvider::kDropbox);
  int listings = 0;
  dropbox_.intercept([&](const testing::ServedRequest& request) -> std::optional<testing::Reply> {
    if (!request.target.starts_with("/2/files/list_folder")) return std::nullopt;
    ++listings;
    return testing::Reply{.headers = {{"Content-Type", "application/json"}},
                          .body = R"({"entries":[],"cursor":"same","has_more":true})"};
  });
  auto repeated = sync(box.id);
  ASSERT_FALSE(ran_through(repeated));
  EXPECT_EQ(repeated.kind, Outcome::kFailed);
  EXPECT_EQ(listings, 2);
}

// Graph gives its delta link on a listing's last page; a last page without one (neither link)
// still ends the run: its changes are written, the source is idle again, and the cursor stored
// before stays for the next run, which continues from it.
TEST_F(DeltaSyncTest, ALastPageWithoutADeltaLinkEndsTheRunAndKeepsTheStoredCursor) {
  graph_.add_file("/", "kept.txt", "k");
  const std::string gone_id = graph_.add_file("/", "gone.txt", "g");
  const models::Source source = add_source(models::CloudProvider::kOneDrive);
  ASSERT_TRUE(ran_through(sync(source.id)));
  const std::optional<std::string> stored = cursor(source.id);
  ASSERT_TRUE(stored);

  for (const bool from_a_cursor : {true, false}) {
    SCOPED_TRACE(from_a_cursor ? "following the stored cursor" : "first listing");
    if (!from_a_cursor) {
      ASSERT_TRUE(persistence::set_delta_token(catalogue_.db(), source.id, {}));
    }
    graph_.intercept([&](const testing::ServedRequest& request) -> std::optional<testing::Reply> {
      if (!request.target.starts_with("/v1.0/me/drive/root/delta")) return std::nullopt;
      return testing::Reply{
          .headers = {{"Content-Type", "application/json"}},
          .body = Json{{"value", Json::array({{{"id", gone_id}, {"deleted", Json::object()}}})}}
                      .dump()};
    });
    // As the scheduler's claim of the source leaves it for the run.
    ASSERT_TRUE(persistence::set_sync_status(catalogue_.db(), source.id,
                                             models::SyncStatus::kSyncing));
    auto ended = sync(source.id);
    ASSERT_TRUE(ran_through(ended)) << ended.error;
    EXPECT_EQ(reread(source.id).sync_status, models::SyncStatus::kIdle);
    EXPECT_EQ(cursor(source.id), from_a_cursor ? stored : std::nullopt);
    EXPECT_EQ(catalogue_.scalar("SELECT COUNT(*) FROM files WHERE source_id = ?1 AND name = ?2",
                                source.id, "gone.txt"),
              0);
  }

  // Answered as the reference has it again, the next run ends with a delta link of its own.
  graph_.intercept([](const testing::ServedRequest&) { return std::optional<testing::Reply>(); });
  graph_.remove(gone_id);
  auto resumed = sync(source.id);
  ASSERT_TRUE(ran_through(resumed)) << resumed.error;
  EXPECT_TRUE(cursor(source.id).has_value());
  EXPECT_EQ(catalogue_rows(source.id), graph_rows());
}

// One hostile item spoils only itself: a size that is no count of bytes is unknown, a name the
// file system cannot hold is refused, and the rest of the page is catalogued.
TEST_F(DeltaSyncTest, HostileItemsAreHandledOneByOne) {
  const models::Source source = add_source(models::CloudProvider::kOneDrive);
  graph_.intercept([&](const testing::ServedRequest& request) -> std::optional<testing::Reply> {
    if (!request.target.starts_with("/v1.0/me/drive/root/delta")) return std::nullopt;
    Json items = Json::array();
    auto child = [](std::string id, Json name, Json size) {
      return Json{{"id", id},
                  {"name", name},
                  {"size", size},
                  {"file", Json::object()},
                  {"parentReference", {{"id", "R"}, {"path", "/drive/root:/../../.."}}}};
    };
    items.push_back(child("1", "negative.txt", -5));
    items.push_back(child("2", "text.txt", "abc"));
    items.push_back(child("3", "huge.txt", 18446744073709551615u));
    items.push_back(child("4", "..", 1));
    items.push_back(child("5", "", 1));
    items.push_back(child("6", "a/b", 1));
    items.push_back(child("7", "good.txt", 4));
    items.push_back(
        Json{{"id", "R"}, {"name", "root"}, {"root", Json::object()}, {"folder", Json::object()}});
    return testing::Reply{
        .headers = {{"Content-Type", "application/json"}},
        .body = Json{{"value", items},
                     {"@odata.deltaLink", graph_.base_url() + "/me/drive/root/delta?token=9"}}
                    .dump()};
  });
  auto run = sync(source.id);
  EXPECT_EQ(run.kind, Outcome::kFailed);
  EXPECT_EQ(run.error, fmt::format(fmt::runtime(kLeftOut), 3));
  EXPECT_EQ(catalogue_rows(source.id), (Rows{"file /negative.txt 1 0", "file /text.txt 2 0",
                                             "file /huge.txt 3 0", "file /good.txt 7 4"}));
}

TEST_F(DeltaSyncTest, ATreeDeeperThanTheCatalogueTakesIsWrittenAsFarAsItGoesAndTheUserIsTold) {
  // Seventy folders, one inside the other, with a file in the tenth and one in the last.
  std::string path;
  for (int level = 1; level <= 70; ++level) {
    graph_.add_folder(path.empty() ? "/" : path, fmt::format("d{}", level));
    path += fmt::format("/d{}", level);
    if (level == 10 || level == 70) graph_.add_file(path, "file.txt", "x");
  }
  graph_.set_page_size(20);
  const models::Source source = add_source(models::CloudProvider::kOneDrive);

  auto first = sync(source.id);
  EXPECT_EQ(first.kind, Outcome::kFailed);
  EXPECT_EQ(first.error, fmt::format(fmt::runtime(kLeftOut), 1));
  const Rows rows = catalogue_rows(source.id);
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                          [](const std::string& row) { return row.starts_with("folder "); }),
            64);
  EXPECT_THAT(rows, ::testing::Contains(::testing::HasSubstr("/d10/file.txt")));
  EXPECT_THAT(rows, ::testing::Not(::testing::Contains(::testing::HasSubstr("/d65"))));
  // The rows written stand and the cursor goes on from them; the run ends with the error.
  EXPECT_TRUE(cursor(source.id));
  EXPECT_EQ(names().back(), "cloud-sync-error");
  EXPECT_THAT(names(), ::testing::Not(::testing::Contains("cloud-sync-completed")));
  EXPECT_EQ(events_.recorded_.payloads_of("cloud-sync-error").back()["error"], first.error);
}

}  // namespace
}  // namespace kendrivel::sources
