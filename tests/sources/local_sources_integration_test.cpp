/*
 * Adds local folders as sources and checks what each addition stores, registers and announces. The
 * tests call register_local_source with a context over a real catalogue and a temporary folder
 * tree, then compare its result with the rows, the search registration and the recorded events. An
 * unsuitable folder is an ordinary outcome inside a successful result, so the tests use
 * added_source to tell an addition from the rest.
 */
#include "sources/local_sources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "sources/local_indexing.h"
#include "support/catalogue.h"

namespace kendrivel::sources {
namespace {

namespace fs = std::filesystem;

// The new source of a successful addition; null for any other outcome.
const models::Source* added_source(const Result<SourceCheckResult>& result) {
  // The pointer leads into the result passed in, so callers keep that result in a named variable
  // for as long as they use the source.
  if (!result) return nullptr;
  const auto* success = std::get_if<SourceCheckResult::Success>(&result->value);
  return success ? &success->source : nullptr;
}
using testing::TestCatalogue;

// The order of the members matters: root is read from files, indexing from events, and context
// refers to the members above it.
class LocalSourcesTest : public ::testing::Test {
 protected:
  LocalSourcesTest()
      : root(fs::canonical(files.path()).string()),
        events(std::make_shared<RecordingEventSink>()),
        context{catalogue.db(), events, {}, indexing, tasks} {
    fs::create_directories(fs::path(root) / "Photos/2024");
  }

  // An empty argument gives the root with a trailing "/", which one test uses as the parent of a
  // folder already added.
  std::string at(std::string_view relative) const { return fmt::format("{}/{}", root, relative); }

  TestCatalogue catalogue;
  TaskRunner tasks;
  testing::TempDir files;
  std::string root;
  std::shared_ptr<RecordingEventSink> events;
  LocalIndexing indexing{*events};
  SourceContext context;
};

TEST_F(LocalSourcesTest, AddingStoresRegistersAndAnnounces) {
  auto added = register_local_source(context, at("Photos"), std::nullopt, {});
  ASSERT_TRUE(added) << added.error().message();
  ASSERT_NE(added_source(added), nullptr);
  const models::Source& source = *added_source(added);
  EXPECT_EQ(source.name, "Photos");
  EXPECT_EQ(source.local()->path, at("Photos"));
  EXPECT_EQ(source.file_count, 0);
  EXPECT_TRUE(source.ignore_patterns.empty());
  EXPECT_EQ(*catalogue.scalar("SELECT count(*) FROM sources WHERE ignore_patterns IS NULL"), 1);
  EXPECT_EQ(context.search.root_of(std::to_string(source.id)), at("Photos"));

  // By the time the call returns, the one event is the opening one, with nothing discovered and no
  // total yet.
  ASSERT_EQ(events->names(), std::vector<std::string>{"indexing-progress"});
  EXPECT_EQ(events->payloads_of("indexing-progress")[0].dump(), Json({{"sourceId", source.id},
                                                                      {"filesDiscovered", 0},
                                                                      {"filesTotal", nullptr},
                                                                      {"isComplete", false},
                                                                      {"error", nullptr},
                                                                      {"currentArchive", nullptr}})
                                                                    .dump());
  EXPECT_EQ(Json(*added)["type"], "success");
}

TEST_F(LocalSourcesTest, NamesAndPatterns) {
  // A given name is trimmed, and a blank one counts as none. The folder's own name comes next; the
  // whole path stands in when there is no last part, as for "/", or when that part is not valid
  // UTF-8, as for the byte FF.
  EXPECT_EQ(choose_source_name("/data/Photos", std::nullopt), "Photos");
  EXPECT_EQ(choose_source_name("/data/Photos/", std::string(" \t")), "Photos");
  EXPECT_EQ(choose_source_name("/data/Photos", std::string("  Holiday  ")), "Holiday");
  EXPECT_EQ(choose_source_name("/", std::nullopt), "/");
  EXPECT_EQ(choose_source_name("/data/\xFF", std::nullopt), "/data/\xFF");

  auto added = register_local_source(context, at("Photos"), " My photos ", {"*.tmp", "cache/"});
  const models::Source* source = added_source(added);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->name, "My photos");
  EXPECT_EQ(source->ignore_patterns, (std::vector<std::string>{"*.tmp", "cache/"}));
  // The patterns are stored as compact JSON text in the order given; the comparison is exact, so
  // an added space would fail it.
  EXPECT_EQ(*catalogue.scalar("SELECT count(*) FROM sources WHERE ignore_patterns = ?1",
                              R"(["*.tmp","cache/"])"),
            1);
}

TEST_F(LocalSourcesTest, ProblemsWriteNothingAndAnnounceNothing) {
  ASSERT_TRUE(register_local_source(context, at("Photos"), std::nullopt, {}));
  // Drops the event of the first addition, so that the empty list below speaks for the four
  // refused paths only.
  events->clear();
  // With Photos already a source, these are the same folder spelt with a "/", a folder inside it,
  // one that does not exist, and the folder that contains it.
  for (const std::string& path : {at("Photos/"), at("Photos/2024"), at("missing"), at("")}) {
    auto result = register_local_source(context, path, std::nullopt, {});
    ASSERT_TRUE(result);
    EXPECT_EQ(added_source(result), nullptr) << path;
  }
  EXPECT_EQ(*catalogue.scalar("SELECT count(*) FROM sources"), 1);
  EXPECT_TRUE(events->names().empty());
}

TEST_F(LocalSourcesTest, ConcurrentAdditionsOfOneFolderMakeOneSource) {
  std::vector<std::thread> threads;
  std::atomic<int> successes = 0;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    // Odd threads add the "/", so the two spellings compete as well.
    threads.emplace_back([&, i] {
      auto result =
          register_local_source(context, i % 2 ? at("Photos/") : at("Photos"), std::nullopt, {});
      if (added_source(result)) ++successes;
    });
  }
  // All threads must have ended before the counter and the table are read.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(successes, 1);
  EXPECT_EQ(*catalogue.scalar("SELECT count(*) FROM sources"), 1);
}

}  // namespace
}  // namespace kendrivel::sources
