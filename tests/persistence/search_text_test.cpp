/*
 * Checks parse_search_query by turning whatever it returns into one string, so trees, empty
 * queries and failures can all be compared with plain expected text. outcome runs the parser and
 * passes a tree to show, which walks it from the root down. The tables pin precedence, blank
 * input, error messages and size limits, while the last test looks at the error code instead of
 * the text. The tests share no state, so their order does not matter.
 */
#include "persistence/search_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kendrivel::persistence {
namespace {

// The tree written compactly: terms bare, phrases quoted, Or(...), And(...), Not(...).
std::string show(const SearchExpr& expr) {
  switch (expr.kind) {
    case SearchExpr::Kind::kTerm:
      return expr.text;
    case SearchExpr::Kind::kPhrase:
      return "\"" + expr.text + "\"";
    case SearchExpr::Kind::kAnd:
      return "And(" + show(*expr.left) + "," + show(*expr.right) + ")";
    case SearchExpr::Kind::kOr:
      return "Or(" + show(*expr.left) + "," + show(*expr.right) + ")";
    case SearchExpr::Kind::kNot:
      // Not keeps its single operand in left; right is not read.
      return "Not(" + show(*expr.left) + ")";
  }
  return "?";
}

// The outcome as one text: the tree, "<none>", or the error's message.
std::string outcome(std::string_view text) {
  auto parse = parse_search_query(text);
  if (!parse) return parse.error().message();
  // A successful parse can hold something other than a tree; get_if then yields null and the
  // fallback text below is returned.
  if (auto* expr = std::get_if<SearchExpr>(&*parse)) return show(*expr);
  return "<none>";
}

std::string repeat(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(SearchText, ParsesWithPrecedenceAndImpliedAnd) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Adjacent words join as And, which binds tighter than OR, while NOT takes just the next
  // operand: NOT a b gives And(Not(a),b). Operators count in capitals only, so "and or not" is
  // three plain terms.
  const Case cases[] = {
      {"report OR \"q1 budget\" NOT old", "Or(report,And(\"q1 budget\",Not(old)))"},
      {"a b OR c", "Or(And(a,b),c)"},
      {"NOT a b", "And(Not(a),b)"},
      {"NOT NOT a", "Not(Not(a))"},
      {"a AND b AND c", "And(And(a,b),c)"},
      {"a OR b OR c", "Or(Or(a,b),c)"},
      {"(a OR b) c", "And(Or(a,b),c)"},
      {"and or not", "And(And(and,or),not)"},
      {"ANDROID", "ANDROID"},
      {"\"AND\"", "\"AND\""},
      {"a(b)", "And(a,b)"},
      {"\"\"", "\"\""},
      {"\"two  spaces\"", "\"two  spaces\""},
      {"50%_off", "50%_off"},
      {"caf\xC3\xA9\xE3\x80\x80menu", "And(caf\xC3\xA9,menu)"},  // U+3000 separates words
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;
}

TEST(SearchText, BlankTextHasNoTerms) {
  for (const char* text : {"", "   ", "\t\r\n", "\xE3\x80\x80", "\xC2\xA0 \xE2\x80\xA8"}) {
    EXPECT_EQ(outcome(text), "<none>") << text;
  }
}

TEST(SearchText, ReportsTheFirstErrorOfEachKind) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // An operand is required before the closing parenthesis is looked for, so "(" alone is
  // incomplete while "(a" is unbalanced.
  const Case cases[] = {
      {"a)", "Unbalanced parenthesis"},
      {")", "Unbalanced parenthesis"},
      {"(a", "Unbalanced parenthesis"},
      {"(", "Incomplete query"},
      {"()", "Empty group"},
      {"a AND", "Incomplete query"},
      {"a OR", "Incomplete query"},
      {"NOT", "Incomplete query"},
      {"AND a", "Incomplete query"},
      {"a OR AND b", "Incomplete query"},
      {"\"open", "Unterminated quote"},
      {"a \"b\" \"c", "Unterminated quote"},
      {"( ) \"x", "Unterminated quote"},  // the quote is found while tokenizing, before parsing
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;
}

TEST(SearchText, LimitsGroupsTermsAndNegations) {
  // Groups leave no node of their own, so sixteen levels around a still show as plain a; one more
  // level is refused.
  EXPECT_EQ(outcome(repeat("(", 16) + "a" + repeat(")", 16)), "a");
  EXPECT_EQ(outcome(repeat("(", 17) + "a" + repeat(")", 17)), "Query too complex");
  EXPECT_EQ(outcome(repeat("(a) ", 17)).rfind("And(", 0), 0u);  // side by side do not add up

  EXPECT_NE(outcome(repeat("t ", 64)), "Query too complex");
  EXPECT_EQ(outcome(repeat("t ", 65)), "Query too complex");
  // Terms and phrases share one count across groups and OR branches: 30 + 35 = 65, one past the 64
  // accepted above.
  EXPECT_EQ(outcome("(" + repeat("t ", 30) + ") OR (" + repeat("\"p\" ", 35) + ")"),
            "Query too complex");

  EXPECT_EQ(outcome(repeat("NOT ", 64) + "a").substr(0, 8), "Not(Not(");
  EXPECT_EQ(outcome(repeat("NOT ", 65) + "a"), "Query too complex");
  // A pasted wall of operators must not exhaust the stack.
  EXPECT_EQ(outcome(repeat("NOT ", 1'000'000) + "a"), "Query too complex");
}

TEST(SearchText, UnreadableTextIsAnInvalidArgumentAndTooMuchIsUnsupported) {
  // std::string owns the text that repeat builds; a const char* into it would dangle once the
  // table is initialised.
  const std::pair<std::string, ErrorCode> cases[] = {
      {"a AND", ErrorCode::kInvalidArgument},
      {"(a", ErrorCode::kInvalidArgument},
      {"()", ErrorCode::kInvalidArgument},
      {"\"a", ErrorCode::kInvalidArgument},
      {repeat("t ", 65), ErrorCode::kUnsupported},
  };
  for (const auto& [text, code] : cases) {
    auto parse = parse_search_query(text);
    ASSERT_FALSE(parse) << text;
    EXPECT_EQ(parse.error().code(), code) << text;
  }
}

}  // namespace
}  // namespace kendrivel::persistence
