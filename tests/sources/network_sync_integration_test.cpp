// One network synchronisation run on a real catalogue file, with a connector that serves
// scripted pages: what a run keeps, removes and announces, its retries, its failures and its
// cancellation. The runs against real servers are in network_sources_e2e_test.
#include "sources/network_sync.h"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <functional>

#include "network/stub_connector.h"
#include "persistence/sources.h"
#include "support/catalogue.h"
#include "util/tray_tooltip.h"

namespace kendrivel::sources {
namespace {

using namespace std::chrono_literals;
using network::EnumeratePage;
using network::NetworkErrorKind;
using persistence::RemoteChange;

// The name is what follows the last slash, so /docs/a.txt gives a.txt. The remote id is the path
// and the modification time is fixed, so two calls with the same arguments describe an unchanged
// file; a test alters the fields it wants to differ.
RemoteChange file(std::string path, int64_t size = 1) {
  const std::string name = path.substr(path.rfind('/') + 1);
  return {.size = size,
          .modified_at = 100,
          .remote_id = path,
          .name = name,
          .path = path,
          .mime_type = std::nullopt,
          .deleted = false,
          .is_folder = false,
          .parent_id = std::nullopt,
          .is_root = false};
}
// A folder carries no size, so the default that file() sets is cleared.
RemoteChange folder(std::string path) {
  RemoteChange change = file(path);
  change.size.reset();
  change.is_folder = true;
  return change;
}

// Serves the scripted pages in order, one for each request, whatever cursor it is asked for. A
// script must hold a page or a failure for each request the run will make, retries included,
// because taking one from an empty queue is undefined.
class ScriptedConnector final : public network::stubs::StubConnector {
 public:
  ScriptedConnector() : StubConnector("webdav") {}
  Result<EnumeratePage> enumerate(const network::ConnectorSettings& settings,
                                         std::optional<std::string_view>) const override {
    // Both hooks run before the page is taken, so inside them pages still counts the one about to
    // be served. The settings hook comes first, which lets a test copy the token before on_page
    // cancels it.
    if (on_settings) on_settings(settings);
    if (on_page) on_page();
    auto next = std::move(pages.front());
    pages.pop_front();
    return next;
  }
  // The count shows whether a run got as far as committing: a full run adds one, a failed one
  // nothing.
  Status commit_sync_state(const network::ConnectorSettings&) const override {
    ++commits;
    return {};
  }
  // Mutable because the connector's interface is const, while serving a page uses it up.
  mutable std::deque<Result<EnumeratePage>> pages;
  mutable int commits = 0;
  std::function<void()> on_page;
  std::function<void(const network::ConnectorSettings&)> on_settings;
};

// Virtual time: every wait passes at once and is recorded.
class RecordedWaits final : public SyncWaiter {
 public:
  TimePoint now() const override { return now_; }
  // The wait is recorded and the clock moved even when the run is cancelled; the result only tells
  // the caller whether to go on.
  bool wait(std::chrono::milliseconds duration, const CancellationToken& cancel) override {
    waits.push_back(duration);
    now_ += duration;
    return !cancel.is_cancelled();
  }
  std::vector<std::chrono::milliseconds> waits;

 private:
  TimePoint now_{};
};

using Outcome = RemoteSyncOutcome::Kind;

bool ran_through(const RemoteSyncOutcome& outcome) { return outcome.kind == Outcome::kCompleted; }

// Tests script the connector's pages, call run(), and then look at the outcome, the recorded
// events and the rows left in the catalogue. The catalogue lasts for the whole test, so a second
// run() is a later synchronisation of the same source.
class NetworkSyncTest : public ::testing::Test {
 protected:
  // Reads the source anew each time, so a run starts from what the previous one stored and from
  // settings changed in between.
  RemoteSyncOutcome run() {
    auto source = persistence::get_source(catalogue_.db(), id_);
    EXPECT_TRUE(source && *source);
    return sync_network_source(connector_, SyncEnvironment{catalogue_.db(), events_, waits_},
                               **source, cancel_);
  }
  // Sorted, so that a test can compare with a fixed list. The table name goes into the SQL as it
  // is, and must be one with a path column.
  std::vector<std::string> paths(std::string_view table) const {
    auto rows = catalogue_.db().with_reader([&](persistence::Connection& conn) {
      return conn.query_rows(fmt::format("SELECT path FROM {} ORDER BY path", table),
                             [](const persistence::Row& row) { return row.text(0); });
    });
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<std::string>{};
  }
  // With more set, the page names a cursor, the same "next" each time. A listing with several such
  // pages needs cursors of its own, since a repeated one ends the run with an error.
  static EnumeratePage page(std::vector<RemoteChange> entries, bool more = false,
                            std::vector<std::string> retained = {}) {
    return {std::move(entries), std::move(retained),
            more ? std::optional<std::string>("next") : std::nullopt, more};
  }

  testing::TestCatalogue catalogue_;
  // Uses catalogue_, which must therefore stay declared above it.
  int64_t id_ = catalogue_.add_remote_source("network", "NAS", "nas-1");
  std::shared_ptr<ScriptedConnector> connector_ = std::make_shared<ScriptedConnector>();
  RecordingEventSink events_;
  CancellationToken cancel_;
  RecordedWaits waits_;
};

TEST_F(NetworkSyncTest, AFullListingKeepsRetainedSubtreesAndRemovesTheRest) {
  // Two pages, so that the single commit below is seen to belong to the run and not to a page.
  connector_->pages = {page({folder("/docs"), file("/docs/a.txt"), file("/old.txt")}, true),
                      page({folder("/keep"), file("/keep/k.txt")})};
  ASSERT_TRUE(ran_through(run()));
  ASSERT_EQ(connector_->commits, 1);

  // The next listing no longer has /old.txt and does not list /keep again: it is unchanged.
  connector_->pages = {page({folder("/docs"), file("/docs/a.txt", 7)}, false, {"/keep"})};
  // The new size of 7 makes a.txt the one updated file, and the missing /old.txt is the one
  // deleted. /keep and k.txt are absent too, but the retained path protects them.
  events_.clear();
  auto counts = run();
  ASSERT_TRUE(ran_through(counts)) << counts.error;
  EXPECT_EQ(counts.stats.files_deleted, 1u);
  EXPECT_EQ(counts.stats.files_updated, 1u);
  EXPECT_EQ(paths("files"), (std::vector<std::string>{"/docs/a.txt", "/keep/k.txt"}));
  EXPECT_EQ(paths("folders"), (std::vector<std::string>{"/docs", "/keep"}));
  // The whole sequence is compared, so an extra or repeated event fails the test as well.
  EXPECT_EQ(events_.names(),
            (std::vector<std::string>{"cloud-sync-started", "cloud-sync-progress",
                                      "source-counts-changed", "cloud-sync-completed"}));
  EXPECT_EQ(catalogue_.scalar("SELECT count(*) FROM sources WHERE delta_token IS NULL AND "
                              "sync_status = 'idle' AND last_synced_at > 0"),
            1);
}

TEST_F(NetworkSyncTest, AnotherFullListingCountsOnlyWhatChanged) {
  connector_->pages = {page({folder("/docs"), file("/docs/a.txt"), file("/docs/b.txt"),
                            file("/c.txt"), file("/moved.txt")})};
  ASSERT_TRUE(ran_through(run()));

  // Listed again: a.txt as it was, b.txt grown, c.txt touched, moved.txt under a new path with
  // its old remote id, and one new file; nothing gone.
  RemoteChange touched = file("/c.txt");
  touched.modified_at = 200;
  // The new path with the old remote id must count as one update, not as a file added and another
  // deleted.
  RemoteChange moved = file("/docs/moved.txt");
  moved.remote_id = "/moved.txt";
  connector_->pages = {page({folder("/docs"), file("/docs/a.txt"), file("/docs/b.txt", 9), touched,
                            moved, file("/new.txt")})};
  events_.clear();
  auto counts = run();
  ASSERT_TRUE(ran_through(counts)) << counts.error;
  // Added is new.txt; updated are b.txt, c.txt and moved.txt; a.txt counts nowhere.
  EXPECT_EQ((std::array{counts.stats.files_added, counts.stats.files_updated, counts.stats.files_deleted}),
            (std::array<uint64_t, 3>{1, 3, 0}));
  const auto completed = events_.payloads_of("cloud-sync-completed");
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0]["filesUpdated"], 3);

  // A listing that changes nothing says so.
  connector_->pages = {page({folder("/docs"), file("/docs/a.txt"), file("/docs/b.txt", 9), touched,
                            moved, file("/new.txt")})};
  counts = run();
  ASSERT_TRUE(ran_through(counts)) << counts.error;
  EXPECT_EQ((std::array{counts.stats.files_added, counts.stats.files_updated, counts.stats.files_deleted}),
            (std::array<uint64_t, 3>{0, 0, 0}));
}

TEST_F(NetworkSyncTest, TheTraySaysSyncingWhileARunLastsHoweverItEnds) {
  std::vector<std::string> shown;
  // The setter outlives this test unless it is cleared, and it refers to the local vector, hence
  // the reset to nullptr below.
  set_tray_tooltip_setter([&](const char* text) { shown.emplace_back(text); });
  std::vector<std::string> during;
  connector_->on_page = [&] {
    // Copied at the first page only, which gives the text shown while the run was still under way.
    if (during.empty()) during = shown;
  };
  connector_->pages = {page({file("/a.txt")})};
  EXPECT_TRUE(ran_through(run()));
  // The only page scripted: a refused login ends the run without a retry.
  connector_->pages = {network::network_fail(NetworkErrorKind::kAuthenticationFailed, "refused")};
  EXPECT_FALSE(ran_through(run()));
  set_tray_tooltip_setter(nullptr);
  EXPECT_EQ(during, std::vector<std::string>{"Kendrivel - Syncing..."});
  // One pair for each run: the failed one restores the plain text just as the completed one does.
  EXPECT_EQ(shown, (std::vector<std::string>{"Kendrivel - Syncing...", "Kendrivel",
                                             "Kendrivel - Syncing...", "Kendrivel"}));
}

TEST_F(NetworkSyncTest, IgnorePatternsLeaveOutFilesAndFoldersAndPruneTheirRows) {
  // A row from before the patterns were set, which the run has to remove.
  catalogue_.add_file(id_, "/cache/old.txt", std::nullopt, "/cache/old.txt");
  // The first pattern must match whatever the letter case and at any depth, as /b.TMP and
  // /docs/c.tmp show. The second leaves out the folder and all that lies in it.
  ASSERT_TRUE(persistence::set_ignore_patterns(catalogue_.db(), id_, {"*.tmp", "cache/"}));
  connector_->pages = {page({file("/a.txt"), file("/b.TMP"), folder("/cache"),
                            file("/cache/new.txt"), folder("/docs"), file("/docs/c.tmp")})};
  ASSERT_TRUE(ran_through(run()));
  EXPECT_EQ(paths("files"), std::vector<std::string>{"/a.txt"});
  EXPECT_EQ(paths("folders"), std::vector<std::string>{"/docs"});
}

TEST_F(NetworkSyncTest, TransientFailuresAreRetriedUnderTheSyncPolicy) {
  connector_->pages.push_back(network::network_fail(NetworkErrorKind::kTimedOut, "slow"));
  connector_->pages.push_back(network::network_fail(NetworkErrorKind::kTemporary, "busy"));
  connector_->pages.push_back(page({file("/a.txt")}));
  ASSERT_TRUE(ran_through(run()));
  // Five seconds after the first failure and ten after the second. The recorded waiter lets them
  // pass at once.
  EXPECT_EQ(waits_.waits, (std::vector<std::chrono::milliseconds>{5s, 10s}));
}

TEST_F(NetworkSyncTest, AFailedPageIsAnnouncedOnceAndPrunesNothing) {
  catalogue_.add_file(id_, "/indexed.txt", std::nullopt, "/indexed.txt");
  // The first page is written before the second fails, so /a.txt stays. /indexed.txt was not
  // listed, but an incomplete listing is no proof that it is gone. One failure is enough here, as
  // this kind is not retried.
  connector_->pages = {page({file("/a.txt")}, true),
                      network::network_fail(NetworkErrorKind::kUnreachable, "refused")};
  auto outcome = run();
  ASSERT_FALSE(ran_through(outcome));
  EXPECT_EQ(outcome.error, "Cannot reach the server: refused");
  const auto errors = events_.payloads_of("cloud-sync-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["error"], "Cannot reach the server: refused");
  EXPECT_TRUE(events_.payloads_of("cloud-sync-completed").empty());
  EXPECT_EQ(paths("files"), (std::vector<std::string>{"/a.txt", "/indexed.txt"}));
  EXPECT_EQ(connector_->commits, 0);
}

// A page that comes after the cancel is not written: removing a source cancels its run, then
// deletes its rows.
TEST_F(NetworkSyncTest, ACancellationDuringAPageEndsTheRunBeforeItIsWritten) {
  connector_->pages = {page({file("/a.txt")}, true), page({file("/b.txt")})};
  connector_->on_page = [&] {
    // One page is left when the second is about to be served, so the cancel falls between the
    // request for it and the writing of /b.txt.
    if (connector_->pages.size() == 1) cancel_.cancel();
  };
  auto outcome = run();
  ASSERT_FALSE(ran_through(outcome));
  EXPECT_EQ(outcome.kind, Outcome::kCancelled);
  EXPECT_EQ(paths("files"), std::vector<std::string>{"/a.txt"});
  EXPECT_TRUE(events_.payloads_of("cloud-sync-completed").empty());
  // No time is stored, so the source does not pass for synchronised.
  EXPECT_EQ(catalogue_.scalar("SELECT last_synced_at FROM sources"), std::nullopt);
}

TEST_F(NetworkSyncTest, ARequestEndedByTheCancelIsTheCancelNotAServerFailure) {
  std::optional<CancellationToken> carried;
  // The failure arrives with the token already cancelled, and the token decides: the outcome is a
  // cancel and no error is announced.
  connector_->pages = {network::network_fail(NetworkErrorKind::kOther, "GET x: cancelled")};
  connector_->on_page = [&] { cancel_.cancel(); };
  connector_->on_settings = [&](const network::ConnectorSettings& settings) {
    carried = settings.cancellation;
  };
  auto outcome = run();
  ASSERT_FALSE(ran_through(outcome));
  EXPECT_EQ(outcome.kind, Outcome::kCancelled);
  EXPECT_TRUE(events_.payloads_of("cloud-sync-error").empty());
  ASSERT_TRUE(carried) << "the requests of the run carry its cancellation";
  // The token was copied before the cancel and still shows it, so a request under way can notice
  // it.
  EXPECT_TRUE(carried->is_cancelled());
}

TEST_F(NetworkSyncTest, AListingThatComesBackToAPageItGaveEndsWithAnError) {
  auto at = [](std::string cursor, std::vector<RemoteChange> entries) {
    return EnumeratePage{std::move(entries), {}, std::move(cursor), true};
  };
  // The third page names cursor A again, which the first had given. The run stops there and the
  // fourth page stays in the queue.
  connector_->pages = {at("A", {file("/a.txt")}), at("B", {file("/b.txt")}),
                      at("A", {file("/a.txt")}), at("B", {file("/b.txt")})};
  auto outcome = run();
  ASSERT_FALSE(ran_through(outcome));
  EXPECT_EQ(outcome.error,
            "The service's listing came back to a page it had already given; the listing would "
            "never end.");
  EXPECT_EQ(connector_->pages.size(), 1u) << "the run stops at the first repeat";
}

TEST_F(NetworkSyncTest, AbandonedUploadsFoundByTheListingAreRemovedAfterIt) {
  EnumeratePage first = page({file("/a.txt")}, true);
  // Leftovers are spread over both pages to show that they are gathered from the whole listing and
  // removed in its order.
  first.leftovers = {"/a.txt.kendrivel-tmp"};
  EnumeratePage last = page({file("/b.txt")});
  last.leftovers = {"/gone.kendrivel-tmp", "/d/c.kendrivel-tmp"};
  connector_->pages = {std::move(first), std::move(last)};
  std::vector<std::string> removed;
  connector_->on_remove = [&](std::string_view path) -> Status {
    removed.emplace_back(path);
    if (path == "/gone.kendrivel-tmp") {
      // A leftover that is already gone must not fail the run or keep the next one from being
      // removed.
      return network::network_fail(NetworkErrorKind::kNotFound, "gone");
    }
    return {};
  };
  ASSERT_TRUE(ran_through(run()));
  EXPECT_EQ(removed, (std::vector<std::string>{"/a.txt.kendrivel-tmp", "/gone.kendrivel-tmp",
                                               "/d/c.kendrivel-tmp"}));
  EXPECT_EQ(paths("files"), (std::vector<std::string>{"/a.txt", "/b.txt"}));
}

// An empty retained path covers the whole source. /docs covers itself and /docs/a.txt but not
// /docs2/a.txt, which merely begins with the same letters.
TEST_F(NetworkSyncTest, RetainedSubtreesCoverThemselvesAndWhatLiesBelowAtASlash) {
  struct Case {
    std::string retained;
    std::vector<std::string> kept;
  };
  for (const Case& c : {Case{"", {"/docs", "/docs/a.txt", "/docs2/a.txt"}},
                        Case{"/docs", {"/docs", "/docs/a.txt"}}}) {
    SCOPED_TRACE(c.retained);
    for (const char* path : {"/docs/a.txt", "/docs2/a.txt", "/docs"}) {
      catalogue_.add_file(id_, path, std::nullopt, std::string(path));
    }
    // The page lists nothing, so a row can survive only through the retained path.
    connector_->pages = {page({}, false, {c.retained})};
    ASSERT_TRUE(ran_through(run()));
    EXPECT_EQ(paths("files"), c.kept);
    // The next case inserts the same paths again and needs an empty table.
    catalogue_.exec("DELETE FROM files");
  }
}

}  // namespace
}  // namespace kendrivel::sources
