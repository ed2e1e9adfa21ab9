// The commands that are built, called through the dispatcher on a real catalogue file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>

#include "runtime/dispatcher.h"
#include "support/catalogue.h"
#include "support/command_call.h"

namespace kendrivel::runtime {
namespace {

using testing::call_command;
using testing::reply_text;

// Puts a dispatcher with four workers on a real catalogue and drops its events. Replies are mostly
// compared as whole texts: a success reads "<ok> " and the JSON value, a failure reads as its
// message.
class BuiltCommandsTest : public ::testing::Test {
 protected:
  // Reads the row directly and not through get_rename_presets, so a test sees what is stored and
  // not what the command makes of it.
  std::optional<std::string> stored_presets() {
    auto value = catalogue_.db().with_reader([](persistence::Connection& conn) {
      return conn.query_optional("SELECT value FROM settings WHERE key = 'rename_presets'",
                                 persistence::text_column);
    });
    return value ? *value : std::nullopt;
  }

  // Declared before the dispatcher, whose state is built from this database, and therefore
  // destroyed after it.
  testing::TestCatalogue catalogue_;
  // The last test depends on the number of workers: it sends more blocking commands than the four
  // given here.
  CommandDispatcher dispatcher_{
      commands::AppState{catalogue_.db(), std::make_shared<NullEventSink>()}, 4};
};

TEST_F(BuiltCommandsTest, RenamePresetsAreStoredAsGiven) {
  // With nothing stored the answer is the text "[]", a JSON string and not an empty array.
  EXPECT_EQ(reply_text(call_command(dispatcher_, "get_rename_presets")), R"(<ok> "[]")");
  const std::string document = R"([{"name":"Photos","pattern":"{date}_{n}"}])";
  EXPECT_EQ(reply_text(call_command(dispatcher_, "save_rename_presets", {{"presets", document}})),
            "<ok> null");
  // Json(document) is a string value holding the document, so this checks that the text comes back
  // unparsed and unchanged.
  EXPECT_EQ(*call_command(dispatcher_, "get_rename_presets"), Json(document));

  // Not checked: an empty text is kept, and is not the default.
  EXPECT_EQ(reply_text(call_command(dispatcher_, "save_rename_presets", {{"presets", ""}})),
            "<ok> null");
  EXPECT_EQ(reply_text(call_command(dispatcher_, "get_rename_presets")), R"(<ok> "")");

  // A refused argument changes nothing.
  for (Json bad : {Json{{"presets", 5}}, Json{{"presets", nullptr}}, Json::object(),
                   Json{{"presets", "\xFF"}}}) {
    // The cases are a number, a null, no argument at all, and the byte 0xFF, which cannot occur in
    // UTF-8 text.
    EXPECT_FALSE(call_command(dispatcher_, "save_rename_presets", bad)) << bad.dump(-1, ' ', true);
    // Still the empty text saved above, so the refusal came before any write.
    EXPECT_EQ(stored_presets(), "");
  }
}

TEST_F(BuiltCommandsTest, StoredPresetsThatAreNotTextReadAsTheDefault) {
  // The literal x'00ff' is a blob, which SQLite keeps as a blob whatever the column's type. The
  // row therefore exists but cannot be read as text, and the command falls back to its default
  // instead of failing.
  catalogue_.exec("INSERT INTO settings (key, value) VALUES ('rename_presets', x'00ff')");
  EXPECT_EQ(reply_text(call_command(dispatcher_, "get_rename_presets")), R"(<ok> "[]")");
}

TEST_F(BuiltCommandsTest, FileIdsAreLookedUpByExactPathOverAllSources) {
  // The data is chosen to expose an inexact lookup. "/a.mp3" is in both sources and has to give
  // two rows, "/A.mp3" differs from it only in case, and the underscore in "/b_c.mp3" would match
  // "/bXc.mp3" if paths were compared with LIKE.
  int64_t music = catalogue_.add_local_source("Music", "/m");
  int64_t backup = catalogue_.add_local_source("Backup", "/b");
  int64_t a1 = catalogue_.add_file(music, "/a.mp3");
  int64_t a2 = catalogue_.add_file(backup, "/a.mp3");
  int64_t b = catalogue_.add_file(music, "/b_c.mp3");
  catalogue_.add_file(music, "/A.mp3");

  EXPECT_EQ(reply_text(
                call_command(dispatcher_, "get_file_ids_by_paths_cmd", {{"paths", Json::array()}})),
            "<ok> []");
  EXPECT_EQ(reply_text(call_command(dispatcher_, "get_file_ids_by_paths_cmd",
                                    {{"paths", {"/none", "/bXc.mp3"}}})),
            "<ok> []");

  auto rows = call_command(dispatcher_, "get_file_ids_by_paths_cmd",
                           {{"paths", {"/a.mp3", "/b_c.mp3", "/a.mp3"}}});
  ASSERT_TRUE(rows) << rows.error().message();
  // A set makes the comparison independent of row order, but it also hides repeated rows, which is
  // why the size is checked separately below.
  std::set<std::string> found;
  for (const auto& row : *rows) found.insert(row.dump());
  // The texts give id, source_id and path in that order, which is not alphabetical, so the order
  // of the fields is checked as well.
  EXPECT_EQ(found, (std::set<std::string>{
                       fmt::format(R"({{"id":{},"source_id":{},"path":"/a.mp3"}})", a1, music),
                       fmt::format(R"({{"id":{},"source_id":{},"path":"/a.mp3"}})", a2, backup),
                       fmt::format(R"({{"id":{},"source_id":{},"path":"/b_c.mp3"}})", b, music)}));
  EXPECT_EQ(rows->size(), 3u);  // a path asked for twice still answers each row once
}

TEST_F(BuiltCommandsTest, QueriesAreValidatedWithoutEverFailing) {
  // The expected text is the reply without its "<ok> " prefix, which the loop adds: a bad query is
  // described in the reply and is not an error of the command.
  struct Case {
    const char* query;
    const char* expected;
  };
  // "Incomplete" covers input that more typing could repair, such as "a AND" or an open quote.
  // Nesting that is too deep is "malformed". A valid or blank query has a null message.
  const Case cases[] = {
      {"invoice OR receipt", R"({"state":"valid","message":null})"},
      {"  \t", R"({"state":"empty","message":null})"},
      {"a AND", R"({"state":"incomplete","message":"Incomplete query"})"},
      {"(a", R"({"state":"incomplete","message":"Unbalanced parenthesis"})"},
      {"()", R"({"state":"incomplete","message":"Empty group"})"},
      {"\"a", R"({"state":"incomplete","message":"Unterminated quote"})"},
      {"((((((((((((((((((a))))))))))))))))))",
       R"({"state":"malformed","message":"Query too complex"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reply_text(call_command(dispatcher_, "validate_search_query", {{"query", c.query}})),
              std::string("<ok> ") + c.expected);
  }
}

TEST_F(BuiltCommandsTest, ShareIsAlwaysAvailable) {
  // The command is given an argument it has no use for, to show that extra arguments do not get a
  // call refused.
  EXPECT_EQ(reply_text(call_command(dispatcher_, "share_available", {{"anything", {1, 2}}})),
            "<ok> true");
}

TEST_F(BuiltCommandsTest, CancelReadsStopsOnlyOlderReadsOfItsGroup) {
  // A read of generation 1 in the group "pane-left" that runs until it is interrupted.
  std::latch stepping(1);
  // Runs on its own thread because the read does not return until it is interrupted. Its outcome
  // is turned into text there, so the test can compare it after the join.
  auto read = std::async(std::launch::async, [&] {
    auto result = catalogue_.db().with_cancellable_reader(
        std::string("pane-left"), uint64_t{1},
        [&](persistence::Connection& conn) { return testing::endless_read(conn, stepping); });
    return result ? std::string("finished") : persistence::read_error_to_string(result.error());
  });
  // A timeout means that the read has not ended. The 200 ms give a wrongly cancelled read time to
  // finish, so that the check can notice it.
  auto still_running = [&] {
    return read.wait_for(std::chrono::milliseconds(200)) == std::future_status::timeout;
  };

  // Waits until the read has counted the latch down. Cancelling earlier could hit a moment when
  // there is nothing to cancel and would prove nothing.
  stepping.wait();
  // Another group, and the same group at a limit that is not above the read's generation.
  EXPECT_EQ(reply_text(call_command(dispatcher_, "cancel_reads",
                                    {{"group", "pane-right"}, {"belowGen", 9}})),
            "<ok> null");
  // The limit is exclusive: the read has generation 1, and 1 is not below 1, so it goes on. The
  // limit of 2 sent further down does stop it.
  EXPECT_EQ(reply_text(call_command(dispatcher_, "cancel_reads",
                                    {{"group", "pane-left"}, {"belowGen", 1}})),
            "<ok> null");
  EXPECT_TRUE(still_running());

  // A superseding load's cancellation.
  EXPECT_EQ(reply_text(call_command(dispatcher_, "cancel_reads",
                                    {{"group", "pane-left"}, {"belowGen", 2}})),
            "<ok> null");
  if (read.wait_for(std::chrono::seconds(60)) == std::future_status::timeout) {
    // The future of std::async waits for its thread when destroyed, so returning with the read
    // still running would hang the test. The largest limit is above any generation the read could
    // have.
    catalogue_.db().interrupt_reads("pane-left", UINT64_MAX);  // let the test end
    FAIL() << "cancel_reads did not stop the read";
  }
  EXPECT_EQ(read.get(), "READ_CANCELLED");

  // A negative limit is refused when the arguments are read. Converted to an unsigned number, -1
  // would become the largest limit and cancel the whole group.
  EXPECT_EQ(reply_text(call_command(dispatcher_, "cancel_reads",
                                    {{"group", "pane-left"}, {"belowGen", -1}})),
            "invalid args `belowGen` for command `cancel_reads`: invalid value: integer `-1`, "
            "expected u64");
}

TEST_F(BuiltCommandsTest, AShortReadIsAnsweredWhileEveryWorkerHoldsALongCommand) {
  // Created before the writer is taken, because a later create would have to wait like the others.
  // It gives get_tags something to find.
  ASSERT_TRUE(call_command(dispatcher_, "create_tag", {{"name", "holiday"}}));
  // While the test holds the writer, every tag it asks to create waits for it on a worker: more
  // of them than the dispatcher's four workers, so the lane of long commands is full and queued.
  std::promise<void> release;
  std::latch writer_held(1);
  // Occupies the writer from a separate thread: the callback signals that it is inside and then
  // blocks until the test releases it.
  auto holder = std::async(std::launch::async, [&] {
    return catalogue_.db().with_writer([&](persistence::Connection&) -> Status {
      writer_held.count_down();
      release.get_future().wait();
      return {};
    });
  });
  // Without this wait a create_tag could get the writer first and finish, and the count of zero
  // below would fail.
  writer_held.wait();
  std::atomic<int> created{0};
  // Six commands on four workers: four can be blocked on the writer while two wait in the queue.
  for (int i = 0; i < 6; ++i) {
    dispatcher_.invoke("create_tag", {{"name", fmt::format("tag {}", i)}},
                       [&](commands::CommandReply reply) {
                         EXPECT_TRUE(reply) << reply_text(reply);
                         ++created;
                       });
  }

  std::promise<commands::CommandReply> tags;
  dispatcher_.invoke("get_tags", Json::object(),
                     [&](commands::CommandReply reply) { tags.set_value(std::move(reply)); });
  auto answer = tags.get_future();
  // The outcome is only noted here and checked after the release. Leaving the test before the
  // release would block on the holder's future, whose thread would still be waiting.
  const bool answered_in_time =
      answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // Taken before the release. Zero shows that the tags were answered while the creates were still
  // blocked, not after they had gone through.
  const int created_meanwhile = created;
  release.set_value();

  EXPECT_TRUE(answered_in_time);
  EXPECT_EQ(created_meanwhile, 0);
  EXPECT_THAT(reply_text(answer.get()), ::testing::HasSubstr("\"holiday\""));
  // Joins the holder and checks that its write ended without an error.
  EXPECT_TRUE(holder.get());
  // Polls for up to 500 times 10 ms, about 5 seconds. The callbacks write to the local counter, so
  // the test waits for them before it ends.
  for (int i = 0; i < 500 && created < 6; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(created, 6);
}

}  // namespace
}  // namespace kendrivel::runtime
