/*
 * Checks how a command name and a JSON payload become one reply: lookup by name, reading of the
 * arguments, the check for managed state, the body, and delivery of the result or error. The
 * dispatcher tests send calls through a fixture without a catalogue and lean on that: a command
 * that answers with the missing `db` state has already accepted its arguments. The RunCommand
 * tests skip the dispatcher and hand a small made-up spec straight to run_command. Expected texts
 * are compared word for word, so rewording a message in the runtime breaks the tests here.
 */
#include "runtime/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "runtime/event_table.h"
#include "support/command_call.h"

namespace kendrivel::runtime {
namespace {

using testing::call_command;
using testing::reply_text;

// Parses the arguments from JSON text and flattens the reply to one string: a success is `<ok> `
// followed by the result as JSON, an error is its bare message. One comparison therefore also
// tells success from failure.
std::string text_of(CommandDispatcher& dispatcher, std::string_view command, const char* args) {
  return reply_text(call_command(dispatcher, command, Json::parse(args)));
}

// The first field of the state stays empty, which is what makes commands that need `db` answer
// "state not managed" instead of touching data.
class DispatcherTest : public ::testing::Test {
 protected:
  // Must stay above dispatcher_: members are initialised in declaration order, and the
  // dispatcher's state is built from this pointer. The fixture keeps its own reference so that a
  // test can read what was recorded.
  std::shared_ptr<RecordingEventSink> events_ = std::make_shared<RecordingEventSink>();
  CommandDispatcher dispatcher_{commands::AppState{std::nullopt, events_}, 4};
};

TEST_F(DispatcherTest, NamesThatAreNoCommandAreNotFound) {
  using namespace std::string_view_literals;
  // Near misses of real names: another letter case, one letter short, one letter long, a trailing
  // underscore and a trailing space. A lookup that folded case, trimmed blanks or matched a prefix
  // would accept one of them.
  for (std::string_view name : {"get_Tags"sv, "get_tag"sv, "get_tagss"sv, ""sv, "x"sv,
                                "import_external_files_to_network_"sv, "share_available "sv}) {
    bool replied = false;
    // For an unknown name the handler reports false and leaves the responder uncalled, so the
    // caller has to produce the answer. Calling the responder as well would answer the call twice.
    EXPECT_FALSE(dispatcher_.invoke_handler(name, Json::object(),
                                            [&](commands::CommandReply) { replied = true; }));
    EXPECT_FALSE(replied) << name;
    // The same name by way of call_command, where the refusal does become a reply with a code and
    // a text.
    auto reply = call_command(dispatcher_, name);
    ASSERT_FALSE(reply) << name;
    EXPECT_EQ(reply.error().code(), ErrorCode::kNotFound);
    // The name is quoted unchanged, even when empty: that message has two spaces in a row,
    // "Command  not found".
    EXPECT_EQ(reply.error().message(), fmt::format("Command {} not found", name));
  }
  // The refusal is always text the interface can receive.
  EXPECT_EQ(reply_text(call_command(dispatcher_, "bad\xFF")), "Command bad\xEF\xBF\xBD not found");
}

// Each row sends one payload and expects either the first argument error or, once the arguments
// are accepted, the refusal for the missing state. Argument errors win over the state refusal, so
// the order is arguments first, then state. One row gets past both: start_native_drag needs no
// `db`, and its own "no paths to drag" shows that the channel reference `__CHANNEL__:12` was read.
TEST_F(DispatcherTest, ArgumentsAreReadByTheirTypesBeforeAnyBodyRuns) {
  struct Case {
    const char* command;
    const char* args;
    const char* expected;
  };
  const char* files = "get_files";
  // Rows worth reading in pairs: `sourceid` does not count as `sourceId`, as keys are
  // case-sensitive. The id -5 is refused by get_file_count, which reads a u64, but accepted by
  // get_cloud_file_link. Size -2147483648 is the lowest i32 and passes, while 2147483648 is one
  // above the highest and fails. Null passes for sortBy and for the filters of update_scope, yet
  // not for the filters of create_scope. Unknown keys such as `other` and `more` are ignored. A
  // variant may also be written as a map with a null value, as in `{"desc":null}`.
  const Case cases[] = {
      {files, R"({})",
       "invalid args `sourceId` for command `get_files`: command get_files missing required key "
       "sourceId"},
      {files, R"({"sourceid":1,"limit":1,"offset":0})",
       "invalid args `sourceId` for command `get_files`: command get_files missing required key "
       "sourceId"},
      {files, R"({"sourceId":-1,"limit":1,"offset":0})",
       "invalid args `sourceId` for command `get_files`: invalid value: integer `-1`, expected "
       "u64"},
      {files, R"({"sourceId":1,"limit":1.5,"offset":0})",
       "invalid args `limit` for command `get_files`: invalid type: floating point `1.5`, expected "
       "u64"},
      {files, R"({"sourceId":1,"limit":-1,"offset":0})",
       "invalid args `limit` for command `get_files`: invalid value: integer `-1`, expected u64"},
      // Only the first wrong argument in reading order is reported.
      {files, R"({"limit":-1,"sourceId":"7","offset":0})",
       "invalid args `sourceId` for command `get_files`: invalid type: string \"7\", expected u64"},
      {files, R"({"sourceId":1,"limit":1,"offset":0,"sortDir":"ASC"})",
       "invalid args `sortDir` for command `get_files`: unknown variant `ASC`, expected `asc` or "
       "`desc`"},
      {files, R"({"sourceId":1,"limit":1,"offset":0,"sortBy":"Name"})",
       "invalid args `sortBy` for command `get_files`: unknown variant `Name`, expected one of "
       "`name`, `size`, `modified_at`, `color_label`"},
      {files, R"({"sourceId":1,"limit":1,"offset":0,"sortBy":null,"sortDir":null,"other":[1]})",
       "state not managed for field `db` on command `get_files`. You must call `.manage()` "
       "before using this command"},
      {files, R"({"sourceId":1,"limit":1,"offset":0,"sortDir":{"desc":null},"cancelGen":0})",
       "state not managed for field `db` on command `get_files`. You must call `.manage()` "
       "before using this command"},
      {"get_cloud_file_link", R"({"sourceId":-5,"remoteId":"r","path":"/p"})",
       "state not managed for field `db` on command `get_cloud_file_link`. You must call "
       "`.manage()` before using this command"},
      {"get_file_count", R"({"sourceId":-5})",
       "invalid args `sourceId` for command `get_file_count`: invalid value: integer `-5`, "
       "expected u64"},
      {"register_search_source", R"({"sourceId":5,"rootPath":"/"})",
       "invalid args `sourceId` for command `register_search_source`: invalid type: integer `5`, "
       "expected a string"},
      {"set_grid_thumbnail_size", R"({"size":2147483648})",
       "invalid args `size` for command `set_grid_thumbnail_size`: invalid value: integer "
       "`2147483648`, expected i32"},
      {"set_grid_thumbnail_size", R"({"size":-2147483648})",
       "state not managed for field `db` on command `set_grid_thumbnail_size`. You must call "
       "`.manage()` before using this command"},
      {"set_preview_pane_width", R"({"width":-1})",
       "invalid args `width` for command `set_preview_pane_width`: invalid value: integer `-1`, "
       "expected u32"},
      {"set_show_hidden", R"({"show":1})",
       "invalid args `show` for command `set_show_hidden`: invalid type: integer `1`, expected a "
       "boolean"},
      {"upload_external_files",
       R"({"sourcePaths":[],"accountId":"a","folderId":"f","folderPath":"/","provider":null})",
       "invalid args `provider` for command `upload_external_files`: invalid type: null, expected "
       "string or map"},
      {"upload_external_files",
       R"({"sourcePaths":[],"accountId":"a","folderId":"f","folderPath":"/","provider":"Dropbox"})",
       "invalid args `provider` for command `upload_external_files`: unknown variant `Dropbox`, "
       "expected `onedrive` or `dropbox`"},
      {"move_files_to",
       R"({"fileIds":[1],"destination":{"type":"network","sourceId":7,"folderPath":"/x","more":1}})",
       "state not managed for field `db` on command `move_files_to`. You must call `.manage()` "
       "before using this command"},
      {"move_files_to", R"({"fileIds":[1],"destination":{"type":"nas"}})",
       "invalid args `destination` for command `move_files_to`: unknown variant `nas`, expected "
       "one of `local`, `cloud`, `network`"},
      {"move_files",
       R"({"fileIds":[1],"destinationPath":"/d","conflictResolutions":{"/a":"overwrite"}})",
       "invalid args `conflictResolutions` for command `move_files`: unknown variant `overwrite`, "
       "expected one of `replace`, `keep_both`, `skip`"},
      {"move_files", R"({"fileIds":[1],"destinationPath":"/d","conflictResolutions":[]})",
       "invalid args `conflictResolutions` for command `move_files`: invalid type: sequence, "
       "expected a map"},
      {"copy_files_to",
       R"({"fileIds":[1],"destination":{"type":"local","path":"/d"},"conflictResolutions":{}})",
       "state not managed for field `db` on command `copy_files_to`. You must call `.manage()` "
       "before using this command"},
      {"resolve_conflicts", R"({"operationId":"o","resolutions":[["/a","skip","x"]]})",
       "invalid args `resolutions` for command `resolve_conflicts`: invalid length 3, expected a "
       "tuple of size 2"},
      {"create_scope", R"({"name":"s","filters":null})",
       "invalid args `filters` for command `create_scope`: invalid type: null, expected struct "
       "FilterCriteria"},
      {"create_scope", R"({"name":"s","filters":{},"view":"Grid"})",
       "invalid args `view` for command `create_scope`: unknown variant `Grid`, expected one of "
       "`flat`, `folder`, `column`, `grid`"},
      {"update_scope", R"({"scopeId":1,"filters":null})",
       "state not managed for field `db` on command `update_scope`. You must call `.manage()` "
       "before using this command"},
      {"batch_sync_file_changes", R"({"sourceId":1,"changes":[1]})",
       "invalid args `changes` for command `batch_sync_file_changes`: invalid type: integer `1`, "
       "expected struct FileChangeInput"},
      {"start_native_drag", R"({"paths":[],"icon":"i","onEvent":"__CHANNEL__:x"})",
       "invalid args `onEvent` for command `start_native_drag`: invalid value: string "
       "\"__CHANNEL__:x\", expected a channel reference \"__CHANNEL__:<number>\""},
      {"start_native_drag", R"({"paths":[],"icon":"i","onEvent":"__CHANNEL__:12"})",
       "no paths to drag"},
      {"add_network_source", R"({"protocol":"webdav","config":[1,{"a":null}],"secrets":null})",
       "state not managed for field `db` on command `add_network_source`. You must call "
       "`.manage()` before using this command"},
      {"save_pane_state", R"({"paneState":{"splitEnabled":true}})",
       "invalid args `paneState` for command `save_pane_state`: missing field `split_enabled`"},
      {"set_keybindings", R"({"keybindings":{"open":{"key":1}}})",
       "invalid args `keybindings` for command `set_keybindings`: invalid type: integer `1`, "
       "expected a string"},
      {"validate_search_query", R"({"query":5})",
       "invalid args `query` for command `validate_search_query`: invalid type: integer `5`, "
       "expected a string"},
      {"get_rename_presets", R"({})",
       "state not managed for field `db` on command `get_rename_presets`. You must call "
       "`.manage()` before using this command"},
      {"save_rename_presets", R"({})",
       "invalid args `presets` for command `save_rename_presets`: command save_rename_presets "
       "missing required key presets"},
  };
  // Many rows share a command, so a failure prints the arguments to tell them apart.
  for (const auto& c : cases)
    EXPECT_EQ(text_of(dispatcher_, c.command, c.args), c.expected) << c.args;
}

// Covers payloads that JSON text cannot express or that are extreme in shape, so they are built as
// values instead of going through text_of.
TEST_F(DispatcherTest, BadPayloadsGetTheReadersText) {
  // Byte 0xC3 opens a two-byte UTF-8 sequence, but "(" cannot continue it. Offsets count from
  // zero: b, a and d are 0 to 2, so the fault is reported at byte 3. Json::parse would already
  // refuse such text, hence the direct construction.
  auto refused = call_command(dispatcher_, "rename_source", Json{{"id", 1}, {"name", "bad\xC3("}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), ErrorCode::kInvalidArgument);
  EXPECT_EQ(refused.error().message(),
            "invalid args `name` for command `rename_source`: invalid value: string with "
            "ill-formed UTF-8 at byte 3, expected a string");
  // A binary payload has no keys at all, and its message says so instead of calling the key
  // missing.
  EXPECT_EQ(reply_text(call_command(dispatcher_, "get_files", Json::binary({1, 2, 3}))),
            "invalid args `sourceId` for command `get_files`: command get_files expected a value "
            "for key sourceId but the IPC call used a bytes payload");
  // A payload that is not an object lacks every key.
  EXPECT_EQ(
      reply_text(call_command(dispatcher_, "delete_tag", Json::array({1}))),
      "invalid args `tagId` for command `delete_tag`: command delete_tag missing required key "
      "tagId");

  // A huge list is read to its end and refused at its one bad element.
  Json paths = Json::array();
  // The one wrong element goes in last, after 500,000 good ones, so a reader that samples the list
  // or stops early would miss it.
  for (int i = 0; i < 500'000; ++i) paths.push_back(fmt::format("/folder/file-{}.txt", i));
  paths.push_back(7);
  EXPECT_EQ(reply_text(call_command(dispatcher_, "get_file_ids_by_paths_cmd",
                                    Json{{"paths", std::move(paths)}})),
            "invalid args `paths` for command `get_file_ids_by_paths_cmd`: invalid type: integer "
            "`7`, expected a string");

  // A member that no argument asks for is never looked at, however deep it is.
  Json deep = Json::array();
  // Each round moves the previous value into a new one-element array, giving 100,000 levels
  // without copying the growing nest. Code that recursed once per level over the payload could run
  // out of stack here.
  for (int i = 0; i < 100'000; ++i) deep = Json::array({std::move(deep)});
  EXPECT_EQ(
      reply_text(call_command(dispatcher_, "share_available", Json{{"junk", std::move(deep)}})),
      "<ok> true");
}

// The payload's shape must not matter when there is nothing to read from it: null, an array and a
// string do as well as an object.
TEST_F(DispatcherTest, CommandsWithoutArgumentsIgnoreTheirPayload) {
  for (const char* payload : {R"({})", R"({"x":1})", R"(null)", R"([1,2])", R"("text")"}) {
    EXPECT_EQ(text_of(dispatcher_, "share_available", payload), "<ok> true") << payload;
    // The refusal names the state and not an argument, which shows that the payload was passed
    // over before the state check.
    EXPECT_EQ(text_of(dispatcher_, "get_extensions", payload),
              "state not managed for field `db` on command `get_extensions`. You must call "
              "`.manage()` before using this command");
  }
}

// Plain variables are enough here because the responder runs on this thread, before invoke_handler
// returns. If the command moved to a worker, these reads would race with the responder.
TEST_F(DispatcherTest, SynchronousCommandsReplyOnTheCallingThreadBeforeReturning) {
  std::thread::id replied_on;
  bool replied = false;
  // True means the name was found, not that the command succeeded. An unfinished query such as `a
  // OR` is still a successful call whose result describes the problem.
  EXPECT_TRUE(dispatcher_.invoke_handler(
      "validate_search_query", Json{{"query", "a OR"}}, [&](commands::CommandReply reply) {
        replied = true;
        replied_on = std::this_thread::get_id();
        // The result is compared as text, so the order of the keys counts too: `state` comes
        // before `message`.
        EXPECT_EQ(reply_text(reply), R"(<ok> {"state":"incomplete","message":"Incomplete query"})");
      }));
  EXPECT_TRUE(replied);
  EXPECT_EQ(replied_on, std::this_thread::get_id());
}

// What a command that needs the catalogue answers in this fixture, which manages none.
constexpr std::string_view kNoCatalogue =
    "state not managed for field `db` on command `get_tags`. You must call `.manage()` before "
    "using this command";

// Runs both commands under load from four threads at once, 500 calls each, which makes 2000
// answers per command.
TEST_F(DispatcherTest, AsynchronousCallsRunOnWorkersAndEachIsAnsweredOnce) {
  // A short read and a command of the long lane.
  for (std::string_view command : {"get_tags", "get_extensions"}) {
    SCOPED_TRACE(command);
    // Built once before the threads start and then only read, so the responders can share it
    // without a lock.
    const std::string refusal = fmt::format(
        "state not managed for field `db` on command `{}`. You must call `.manage()` before "
        "using this command",
        command);
    constexpr int kCalls = 2000;
    // Atomic because responders on different threads may count at the same moment.
    std::atomic<int> answered{0};
    std::atomic<int> on_caller{0};
    const auto caller = std::this_thread::get_id();
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
      callers.emplace_back([&] {
        for (int i = 0; i < kCalls / 4; ++i) {
          dispatcher_.invoke(command, Json::object(), [&](commands::CommandReply reply) {
            EXPECT_EQ(reply.error().message(), refusal);
            if (std::this_thread::get_id() == caller) ++on_caller;
            ++answered;
          });
        }
      });
    }
    for (auto& thread : callers) thread.join();
    // Joining the callers shows that the calls were made, not that they were answered. The wait
    // polls up to 500 times for 10 ms, about five seconds, and ends as soon as the count is
    // reached.
    for (int i = 0; i < 500 && answered < kCalls; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A lost answer leaves the count below 2000; a doubled one that has arrived by now pushes it
    // above.
    EXPECT_EQ(answered, kCalls);
    EXPECT_EQ(on_caller, 0);
  }
}

// An exception from the responder must neither escape from invoke into the caller nor end the
// thread that runs it.
TEST_F(DispatcherTest, AResponderThatThrowsDoesNotStopTheDispatcher) {
  for (int i = 0; i < 20; ++i) {
    dispatcher_.invoke("get_tags", Json::object(),
                       [](commands::CommandReply) { throw std::runtime_error("page gone"); });
    dispatcher_.invoke("share_available", Json::object(),
                       [](commands::CommandReply) { throw std::runtime_error("page gone"); });
  }
  // After 20 rounds of throwing responders a normal call must still get its usual answer, which
  // takes a worker that is still running.
  EXPECT_EQ(reply_text(call_command(dispatcher_, "get_tags")), kNoCatalogue);
}

TEST_F(DispatcherTest, CommandEventsAreCheckedAgainstTheEventTable) {
  // The sink in the state is not the recorder handed to the fixture but a checking one in front of
  // it. Stopping here on null matters, since the emits below mean little without that wrapper.
  auto* checked = dynamic_cast<CheckedEventSink*>(dispatcher_.state().events.get());
  ASSERT_NE(checked, nullptr);
  // A name missing from the table is dropped without an exception reaching the emitter.
  dispatcher_.state().events->emit("no-such-event", Json(nullptr));
  dispatcher_.state().events->emit("sync-interval-changed", Json(10));
  // Comparing the full list shows both that the known event got through and that the unknown one
  // did not.
  EXPECT_EQ(events_->names(), std::vector<std::string>{"sync-interval-changed"});
}

// Sets only the name, which the failure messages quote, and the body; the other fields of the spec
// keep their defaults.
commands::CommandSpec spec_running(
    std::function<commands::CommandReply(const commands::AppState&, const Json&)> run) {
  commands::CommandSpec spec;
  spec.name = "probe_command";
  spec.run = std::move(run);
  return spec;
}

// Whatever a body throws must end as an error reply, since a call without an answer would leave
// its caller waiting. An exception gets the prefix "failed unexpectedly" with the command's name,
// while an error the body returns itself keeps its own wording. Throwing 42 covers values that do
// not derive from std::exception and so have no text to quote.
TEST(RunCommand, AnUnexpectedFailureStillAnswersTheCall) {
  commands::AppState state;
  struct Case {
    commands::CommandSpec spec;
    const char* expected;
  };
  const Case cases[] = {
      {spec_running([](const commands::AppState&, const Json&) -> commands::CommandReply {
         throw std::runtime_error("invariant broken");
       }),
       "probe_command failed unexpectedly: invariant broken"},
      {spec_running([](const commands::AppState&, const Json& args) -> commands::CommandReply {
         return Json(args.at("missing").get<int>());  // the JSON library throws
       }),
       "probe_command failed unexpectedly: [json.exception.out_of_range.403] key 'missing' not "
       "found"},
      {spec_running(
           [](const commands::AppState&, const Json&) -> commands::CommandReply { throw 42; }),
       "probe_command failed unexpectedly: unknown exception"},
      {spec_running([](const commands::AppState&, const Json&) -> commands::CommandReply {
         // The body succeeds, but its result cannot be written as JSON text, so the reply turns
         // into an error. "/music/" fills bytes 0 to 6, which puts the first 0xE9 at index 7.
         return Json{{"path", "/music/\xE9t\xE9.mp3"}};  // a name that is not UTF-8
       }),
       "invalid UTF-8 byte at index 7: 0xE9"},
      {spec_running([](const commands::AppState&, const Json&) -> commands::CommandReply {
         // Error text is repaired instead of refused: each stray 0xE9 becomes U+FFFD, the bytes EF
         // BF BD, and the "t" between them survives.
         return fail(std::string("Failed to open /music/\xE9t\xE9.mp3"));
       }),
       "Failed to open /music/\xEF\xBF\xBDt\xEF\xBF\xBD.mp3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reply_text(run_command(c.spec, state, Json::object())), c.expected);
  }
}

// Repairing the message must not lose the code that came with it: callers that tell kNotFound from
// other errors depend on it.
TEST(RunCommand, TheBodysErrorCodeReachesTheReply) {
  commands::AppState state;
  auto reply = run_command(
      spec_running([](const commands::AppState&, const Json&) -> commands::CommandReply {
        // 0xE9 announces a three-byte sequence, but a space follows, so that single byte is
        // replaced and the space stays.
        return fail(ErrorCode::kNotFound, std::string("Tag \xE9 not found"));
      }),
      state, Json::object());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().code(), ErrorCode::kNotFound);
  EXPECT_EQ(reply.error().message(), "Tag \xEF\xBF\xBD not found");
}

}  // namespace
}  // namespace kendrivel::runtime
