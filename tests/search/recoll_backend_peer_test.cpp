// The Recoll content index, real recollindex and recollq, over the document fixture tree: name
// and content hits, scope, extensions, order, limit, deleted and pre-1970 files, the watcher's
// changes, removal, hostile queries and the health states.
#include "search/recoll_backend.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "search/orchestrator.h"
#include "support/documents.h"
#include "support/temp_dir.h"

namespace kendrivel::search {
namespace {

namespace fs = std::filesystem;
using models::MatchType;
using models::SortOrder;
using namespace std::chrono_literals;
using testing::TempDir;

// A ceiling on each wait for the indexer, not a fixed pause. Tests assert the result of the wait,
// so a timeout fails them instead of letting them search a half-built index.
constexpr auto kIndexWait = 120s;

// The defaults suit exact comparisons: name order makes the expected list predictable, and 50 is
// above the ten fixture files that match "kestrel", so the limit has no effect unless a test
// passes its own. An empty scope list means no restriction.
SearchOptions in(std::vector<std::string> scopes, SortOrder order = SortOrder::kName,
                 uint64_t max = 50) {
  SearchOptions options;
  options.scope_paths = std::move(scopes);
  options.sort_order = order;
  options.max_results = max;
  return options;
}

// Keeps the order and any duplicates of the matches, so comparing the result with a literal list
// also checks the sorting and that no file is reported twice.
std::vector<std::string> names_of(const ContentSearchMatches& matches) {
  std::vector<std::string> names;
  for (const auto& m : matches) names.push_back(fs::path(m.path).filename().string());
  return names;
}

// Returns a pointer into the given vector, or nullptr when no file has that name. The matches must
// be held in a variable for as long as the pointer is used; a temporary would leave it dangling.
const models::ContentSearchMatch* find_named(const ContentSearchMatches& matches,
                                             std::string_view name) {
  auto it = std::find_if(matches.begin(), matches.end(),
                         [name](const auto& m) { return fs::path(m.path).filename() == name; });
  return it == matches.end() ? nullptr : &*it;
}

// Each test gets its own document tree and index below one temporary folder. SetUp returns once
// the first indexing pass has finished, so a test body starts from a complete index of source "1".
class RecollBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::make_document_tree(tree());
    backend = std::make_shared<RecollBackend>(dir / "index");
    ASSERT_TRUE(backend->register_source("1", tree().string()));
    ASSERT_TRUE(backend->wait_until_idle(kIndexWait));
  }

  fs::path tree() const { return dir / "tree"; }
  std::string docs() const { return (tree() / "Docs").string(); }

  // For queries that should succeed. An error is recorded as a failure before the empty list is
  // returned, so a test expecting no matches cannot pass because of an error. Tests that expect an
  // error call the backend directly.
  ContentSearchMatches search(std::string_view query, const SearchOptions& options) {
    auto found = backend->search(query, options);
    EXPECT_TRUE(found) << query << ": " << (found ? "" : found.error().message());
    return found ? *found : ContentSearchMatches{};
  }

  // Declared before the backend and so destroyed after it: the index folder still exists while the
  // backend shuts down.
  TempDir dir;
  std::shared_ptr<RecollBackend> backend;
};

TEST_F(RecollBackendTest, FindsEveryDocumentKindByContentAndNamesByName) {
  const ContentSearchMatches found = search("kestrel", in({docs()}));
  // Name order ignores case: "gone.txt" comes before "Kestrel Budget.txt", which byte order would
  // put first.
  EXPECT_EQ(
      names_of(found),
      (std::vector<std::string>{"gone.txt", "Kestrel Budget.txt", "letter.odt", "notes.md",
                                "old.txt", "paper.pdf", "plain.txt", "report.docx", "sheet.xlsx"}));
  for (const auto& match : found) {
    const bool by_name = match.path.ends_with("Kestrel Budget.txt");
    EXPECT_EQ(match.match_type, by_name ? MatchType::kFilename : MatchType::kContent) << match.path;
    // The backend leaves the source empty; SearchOrchestrator fills it in, as the attribution test
    // below shows.
    EXPECT_EQ(match.source_id, "");
    EXPECT_FALSE(match.snippet);
  }
  // A part of a name is a name match too.
  EXPECT_EQ(names_of(search("budg", in({docs()}))),
            (std::vector<std::string>{"Kestrel Budget.txt"}));
}

TEST_F(RecollBackendTest, HonoursScopeAtFolderBoundariesExtensionsOrderAndLimit) {
  // "Docs2" begins with "Docs" but is a folder of its own. The whole tree gives 10 hits, nine from
  // Docs and one from Docs2, while "Doc", a mere prefix of both, gives none.
  EXPECT_EQ(names_of(search("kestrel", in({(tree() / "Docs2").string()}))),
            (std::vector<std::string>{"sibling.txt"}));
  EXPECT_EQ(search("kestrel", in({tree().string()})).size(), 10u);
  EXPECT_TRUE(search("kestrel", in({(tree() / "Doc").string()})).empty());

  SearchOptions only = in({docs()});
  // Extensions are given without a dot and compared without regard to case, so "MD" still lets
  // notes.md through.
  only.extensions = std::vector<std::string>{"pdf", "MD"};
  EXPECT_EQ(names_of(search("kestrel", only)), (std::vector<std::string>{"notes.md", "paper.pdf"}));

  const ContentSearchMatches newest = search("kestrel", in({docs()}, SortOrder::kDateModified, 3));
  ASSERT_EQ(newest.size(), 3u);
  EXPECT_GE(newest[0].modified_at, newest[1].modified_at);
  const ContentSearchMatches largest = search("kestrel", in({docs()}, SortOrder::kSize, 2));
  ASSERT_EQ(largest.size(), 2u);
  EXPECT_GE(largest[0].size, largest[1].size);
  // The expected size is read from the disk rather than written down, so the check holds when the
  // generated document changes in length.
  struct stat docx {};
  ASSERT_EQ(::stat((tree() / "Docs" / "report.docx").c_str(), &docx), 0);
  EXPECT_EQ(largest[0].size, static_cast<uint64_t>(docx.st_size));  // the docx is the largest
}

TEST_F(RecollBackendTest, DropsDeletedFilesAndDatesBefore1970AreZero) {
  // The backend is not told of the removal and no new pass is awaited, so the hit has to be
  // dropped while the query is being answered.
  fs::remove(tree() / "Docs" / "gone.txt");
  const ContentSearchMatches found = search("kestrel", in({docs()}));
  EXPECT_EQ(find_named(found, "gone.txt"), nullptr);
  const auto* old = find_named(found, "old.txt");
  ASSERT_NE(old, nullptr);
  // The file's time before 1970 would be negative; it is reported as 0 instead of being wrapped
  // into a huge value or losing the match.
  EXPECT_EQ(old->modified_at, 0);
}

TEST_F(RecollBackendTest, FollowsTheWatchersChangesAndForgetsARemovedSource) {
  testing::write_file(tree() / "Docs" / "fresh.txt", "a peregrine arrives");
  fs::remove(tree() / "Docs" / "plain.txt");
  fs::create_directories(tree() / "Docs" / "New");
  testing::write_file(tree() / "Docs" / "New" / "inner.txt", "a peregrine inside");
  // The new folder is reported by its own path alone. Finding inner.txt therefore shows that a
  // changed folder is indexed with its contents.
  backend->paths_changed("1", {docs() + "/fresh.txt", docs() + "/plain.txt", docs() + "/New"},
                         false);
  ASSERT_TRUE(backend->wait_until_idle(kIndexWait));
  EXPECT_EQ(names_of(search("peregrine", in({}))),
            (std::vector<std::string>{"fresh.txt", "inner.txt"}));

  // Removal takes effect through the indexer too, so the wait must come before the search. The
  // search has no scope, so any leftover entry of the source would show up.
  ASSERT_TRUE(backend->remove_source("1"));
  ASSERT_TRUE(backend->wait_until_idle(kIndexWait));
  EXPECT_TRUE(search("kestrel", in({})).empty());
  auto health = backend->health();
  ASSERT_TRUE(health);
  EXPECT_TRUE(std::holds_alternative<SearchHealth::Ready>(health->state));
}

TEST_F(RecollBackendTest, PutsItsPassesOffWhileCatalogueRunsGo) {
  testing::write_file(tree() / "Docs" / "later.txt", "a merlin waits");
  // Two starts need two ends: the runs are counted, and one end must not release the indexing
  // while the other run is still going.
  backend->catalogue_run_started();
  backend->catalogue_run_started();
  backend->paths_changed("1", {docs() + "/later.txt"}, false);
  // Here the timeout is the expected outcome: false means that work is still pending. This wait
  // and the shorter one below add about two seconds to the test.
  EXPECT_FALSE(backend->wait_until_idle(1500ms));
  auto health = backend->health();
  ASSERT_TRUE(health);
  EXPECT_TRUE(std::holds_alternative<SearchHealth::Degraded>(health->state));
  EXPECT_TRUE(search("merlin", in({})).empty());

  backend->catalogue_run_ended();
  EXPECT_FALSE(backend->wait_until_idle(500ms));  // one run still goes
  // The last end releases the pass. The change is not announced again, so the path reported during
  // the runs must have been kept until now.
  backend->catalogue_run_ended();
  ASSERT_TRUE(backend->wait_until_idle(kIndexWait));
  EXPECT_EQ(names_of(search("merlin", in({}))), (std::vector<std::string>{"later.txt"}));
}

TEST_F(RecollBackendTest, QuerySyntaxOfTheUserIsOnlyEverSearchText) {
  // Each would change the result (or recollq's arguments) if read as syntax.
  const std::vector<std::string> queries{"-kestrel", "\"kestrel", "kestrel\"",    "dir:/ kestrel",
                                         "ext:pdf",  "(kestrel",  "kestrel OR x", "-c /etc",
                                         "--help",   "( ) \" -",  "filename:*",   "\\"};
  // The queries match different files, so the loop checks what holds for each of them: the search
  // succeeds and no hit lies outside Docs, not even for "dir:/ kestrel".
  for (const std::string& query : queries) {
    auto found = backend->search(query, in({docs()}));
    ASSERT_TRUE(found) << query << ": " << found.error().message();
    for (const auto& match : *found) EXPECT_TRUE(match.path.starts_with(docs())) << query;
  }
  // Exclusion would have found the files without the word; as text it finds those with it.
  EXPECT_EQ(search("-kestrel", in({docs()})).size(), 9u);
  // Read as a filter, this would return paper.pdf; as text it matches nothing.
  EXPECT_TRUE(search("ext:pdf", in({docs()})).empty());
  EXPECT_TRUE(search("kestrel OR x", in({docs()})).empty());  // all three words must be there

  // A blank query is an error, whereas the punctuation-only query in the list above succeeds.
  auto empty = backend->search(" \t", in({docs()}));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "Query parse error: Query must not be empty");

  // Length alone is not refused: one word of 10,000 characters is searched. The next text is
  // equally long but holds 1,250 words of eight characters with their spaces, and that count is
  // what gets it refused.
  std::string one_long_word(10'000, 'k');
  EXPECT_TRUE(search(one_long_word, in({docs()})).empty());
  std::string many_words;
  while (many_words.size() < 10'000) many_words += "kestrel ";
  auto refused = backend->search(many_words, in({docs()}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Query parse error: Query too complex");
}

TEST_F(RecollBackendTest, ASourceFolderRemovedUnderTheIndexGivesAnAnswer) {
  fs::remove_all(tree());
  EXPECT_TRUE(search("kestrel", in({docs()})).empty());
  // No single path is named this time. The pass must still come to an end although the source's
  // root folder no longer exists.
  backend->paths_changed("1", {}, true);
  ASSERT_TRUE(backend->wait_until_idle(kIndexWait));
  EXPECT_TRUE(search("kestrel", in({})).empty());
}

TEST_F(RecollBackendTest, AnOrchestratorAttributesTheHitsToTheRegisteredSource) {
  SearchOrchestrator orchestrator(backend);
  // SetUp has already registered this id and path with the same backend, so registering them a
  // second time must succeed.
  ASSERT_TRUE(orchestrator.register_source("1", tree().string()));
  ASSERT_TRUE(backend->wait_until_idle(kIndexWait));
  auto found = orchestrator.search("kestrel", in({docs()}));
  ASSERT_TRUE(found);
  // Without this check, the loop below would pass on an empty result without testing anything.
  ASSERT_FALSE(found->empty());
  for (const auto& match : *found) EXPECT_EQ(match.source_id, "1");
}

TEST_F(RecollBackendTest, KeepsItsSourcesAcrossARestart) {
  // The first backend must be gone before a second one opens the same index folder. The new one
  // gets no register_source call, so its source can come only from what was stored there.
  backend.reset();
  RecollBackend again(dir / "index");
  ASSERT_TRUE(again.wait_until_idle(kIndexWait));
  auto found = again.search("kestrel", in({docs()}));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 9u);
}

// A stand-in indexer that runs until the test lets it go, and then fails or succeeds.
fs::path write_gated_indexer(const fs::path& dir) {
  const fs::path script = dir / "gated-indexer";
  // The script ignores its arguments, polls for the file "go" and exits with the number written in
  // it. The stream is a temporary, closed at the end of the statement; a script still open for
  // writing could not be executed.
  std::ofstream(script) << "#!/bin/sh\n"
                           "while [ ! -e '"
                        << (dir / "go").string()
                        << "' ]; do sleep 0.05; done\n"
                           "exit $(cat '"
                        << (dir / "go").string() << "')\n";
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

// Reduces the health variants to one string comparison. Degraded and Unavailable are matched by
// their reason, the Ready state by the word "Ready", and a failed health call matches nothing.
bool health_is(SearchBackend& backend, std::string_view reason) {
  auto health = backend.health();
  if (!health) return false;
  if (const auto* degraded = std::get_if<SearchHealth::Degraded>(&health->state)) {
    return degraded->reason == reason;
  }
  if (const auto* unavailable = std::get_if<SearchHealth::Unavailable>(&health->state)) {
    return unavailable->reason == reason;
  }
  return reason == "Ready" && std::holds_alternative<SearchHealth::Ready>(health->state);
}

TEST(RecollBackendHealth, IndexingThenRecoveringAfterAFailedRun) {
  TempDir dir;
  const fs::path indexer = write_gated_indexer(dir.path());
  RecollBackend backend(dir / "index", {indexer.string(), "recollq"});
  ASSERT_TRUE(backend.register_source("1", dir.path().string()));
  EXPECT_TRUE(health_is(backend, "Indexing in progress"));
  testing::write_file(dir / "go", "1");
  // Idle means that the run has ended, not that it succeeded: the wait returns true here although
  // the indexer exits with 1.
  ASSERT_TRUE(backend.wait_until_idle(kIndexWait));
  EXPECT_TRUE(health_is(backend, "Index recovering"));  // and the retry starts
  ASSERT_TRUE(backend.wait_until_idle(kIndexWait));
  EXPECT_TRUE(health_is(backend, "Index recovering"));
  testing::write_file(dir / "go", "0");
  // A run that read the old answer may still fail once; the check after it starts one that
  // succeeds.
  ASSERT_TRUE(backend.wait_until_idle(kIndexWait));
  (void)backend.health();
  ASSERT_TRUE(backend.wait_until_idle(kIndexWait));
  EXPECT_TRUE(health_is(backend, "Ready"));
}

TEST(RecollBackendHealth, UnavailableWithoutRecollsPrograms) {
  TempDir dir;
  // Each pair lacks one of the two programs, and either gap alone must give the same reason. No
  // source is registered, so the state has to be known without an indexing run.
  for (const RecollPrograms& programs : {RecollPrograms{"no-such-recollindex", "recollq"},
                                         RecollPrograms{"recollindex", "nope-q"}}) {
    RecollBackend backend(dir / "index", programs);
    EXPECT_TRUE(health_is(backend,
                          "Recoll is not installed. Install the recollcmd package to use content "
                          "search."));
  }
}

}  // namespace
}  // namespace kendrivel::search
