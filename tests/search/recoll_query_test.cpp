// What reaches Recoll's query language for a user's text, and how its answer and the scope and
// extension filters are read.
#include "search/recoll_query.h"

#include <gtest/gtest.h>

namespace kendrivel::search {
namespace {

// Called without arguments, it restricts nothing. A missing extension list and an empty one are
// different values, but has_extension lets everything through for both.
SearchOptions scoped(std::vector<std::string> scopes = {},
                     std::optional<std::vector<std::string>> exts = std::nullopt) {
  SearchOptions options;
  options.scope_paths = std::move(scopes);
  options.extensions = std::move(exts);
  return options;
}

std::string text_of(std::string_view query, const SearchOptions& options = scoped()) {
  auto built = build_recoll_query(query, options);
  EXPECT_TRUE(built) << query;
  if (!built || !*built) return "<none>";
  return (*built)->text;
}

TEST(BuildRecollQuery, EveryWordTheUserTypedIsAQuotedPhrase) {
  // A lone plain word also searches file names, as "budget" shows; two words, or a lone word with
  // syntax characters such as "-secret", become phrases only. Quotes typed by the user separate
  // words like spaces do, so "exact phrase" yields two phrases.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"budget", R"q((("budget") OR filename:*budget*))q"},
      {"  q3 budget ", R"q(("q3" "budget"))q"},
      {"-secret", R"q(("-secret"))q"},
      {"dir:/etc ext:conf", R"q(("dir:/etc" "ext:conf"))q"},
      {"(a OR b)", R"q(("(a" "OR" "b)"))q"},
      {R"q("exact phrase" x")q", R"q(("exact" "phrase" "x"))q"},
      {"--help", R"q(("--help"))q"},
      {"filename:*", R"q(("filename:*"))q"},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(text_of(query), expected) << query;
}

TEST(BuildRecollQuery, NoSearchableWordAndTooManyWords) {
  // Text without a searchable word is no error: the call succeeds with an empty optional.
  auto punctuation = build_recoll_query("( - ) \" :", scoped());
  ASSERT_TRUE(punctuation);
  EXPECT_FALSE(*punctuation);

  std::string many;
  // The loop includes the limit itself and so builds one word more than allowed. The words are
  // numbered, so dropping duplicates could not bring them back under the limit.
  for (size_t i = 0; i <= kMaxQueryWords; ++i) many += "w" + std::to_string(i) + " ";
  auto refused = build_recoll_query(many, scoped());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Query parse error: Query too complex");
}

TEST(BuildRecollQuery, ScopesAndExtensionsAreRestrictionsWhenRecollCanHoldThem) {
  // The trailing slash is trimmed, and two scopes are joined with OR inside brackets while a
  // single extension needs none. The root folder, further down, covers everything and adds no
  // clause.
  EXPECT_EQ(text_of("a b", scoped({"/data/My Docs/", "/work"}, std::vector<std::string>{"pdf"})),
            R"q(("a" "b") (dir:"/data/My Docs" OR dir:"/work") ext:pdf)q");
  EXPECT_EQ(text_of("a b", scoped({}, std::vector<std::string>{"md", "txt"})),
            R"q(("a" "b") (ext:md OR ext:txt))q");
  EXPECT_EQ(text_of("a b", scoped({"/"})), R"q(("a" "b"))q");

  // A quote in a path or a bracket in an extension could end its clause early. Such a filter is
  // left out of the text, and restricted_in_query is false to tell the caller that the query alone
  // does not apply it.
  for (const SearchOptions& odd :
       {scoped({"/data/say \"hi\""}), scoped({}, std::vector<std::string>{"t) OR (x"})}) {
    auto built = build_recoll_query("a b", odd);
    ASSERT_TRUE(built && *built);
    EXPECT_FALSE((*built)->restricted_in_query);
    EXPECT_EQ((*built)->text, R"q(("a" "b"))q");
  }
}

TEST(ReadRecollqPaths, TakesTheFileUrlsOfTheResultLines) {
  // "file:///tmp/a b.txt", "http://x", "file:///t/\n.txt"
  const std::string answer =
      "Recoll query: Query(zebra)\n3 results\nZmlsZTovLy90bXAvYSBiLnR4dA== \naHR0cDovL3g= \n"
      "ZmlsZTovLy90LwoudHh0 \n";
  // The heading lines are skipped and the http address is dropped, so three results give two
  // paths. As the addresses are base64, a line break inside a file name cannot split its result
  // line.
  EXPECT_EQ(read_recollq_paths(answer), (std::vector<std::string>{"/tmp/a b.txt", "/t/\n.txt"}));
}

TEST(ScopeAndExtensionFilters, MatchAtComponentBoundaries) {
  // The scope's trailing slash does not matter: the folder itself and everything below it match.
  // "Docs2" fails at the component boundary and "docs" because paths are case-sensitive.
  const std::vector<std::string> scopes{"/data/Docs/"};
  EXPECT_TRUE(in_scope("/data/Docs", scopes));
  EXPECT_TRUE(in_scope("/data/Docs/a/b.txt", scopes));
  EXPECT_FALSE(in_scope("/data/Docs2/b.txt", scopes));
  EXPECT_FALSE(in_scope("/data/docs/b.txt", scopes));
  EXPECT_TRUE(in_scope("/anything", {}));

  const std::vector<std::string> exts{"pdf", "md"};
  // Case is ignored and the last extension counts, so "b.tar.md" is an md file. A name without a
  // dot, or with just a leading one like ".md", has no extension.
  EXPECT_TRUE(has_extension("/a/b.PDF", exts));
  EXPECT_TRUE(has_extension("/a/b.tar.md", exts));
  EXPECT_FALSE(has_extension("/a/pdf", exts));
  EXPECT_FALSE(has_extension("/a/.md", exts));
  EXPECT_TRUE(has_extension("/a/pdf", std::vector<std::string>{}));
  EXPECT_TRUE(has_extension("/a/pdf", std::nullopt));
}

}  // namespace
}  // namespace kendrivel::search
