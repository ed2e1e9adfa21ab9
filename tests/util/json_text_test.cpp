/*
 * Checks the parsing of JSON text and the places named in its refusals. parse_json gives just a
 * value, while parse_json_text gives a document that holds the value and can also tell which key
 * was repeated in one of its objects. To ask, a test takes an object out of the document's own
 * value and passes it to repeated_key with the keys it cares about. Broken text, trailing text,
 * numbers out of range and nesting that is too deep must come back as errors from both.
 */
#include "util/json_text.h"

#include <array>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kendrivel {
namespace {

constexpr std::array<std::string_view, 2> kKeys = {"name", "id"};

// Objects move while their parents grow; a repeat is still found on the object that held it.
TEST(JsonText, RepeatedKeysStayWithTheirObjects) {
  // The two raw literals are joined into one text. Repeats sit in the middle of an array, in a
  // plain member and inside a value that a later member of the same name replaces.
  auto document = parse_json_text(
      R"({"value":[{"id":"1"},{"name":"a","name":"b"},{"id":"3"}],"next":"x","more":{"id":1,"id":2},)"
      R"("replaced":{"inner":{"name":1,"name":2}},"replaced":{"inner":{"name":3}},"tail":[1,2]})");
  ASSERT_TRUE(document) << document.error().message();
  const Json& root = document->value();
  EXPECT_EQ(document->repeated_key(root["value"][0], kKeys), std::nullopt);
  EXPECT_EQ(document->repeated_key(root["value"][1], kKeys), "name");
  EXPECT_EQ(document->repeated_key(root["value"][2], kKeys), std::nullopt);
  EXPECT_EQ(document->repeated_key(root["more"], kKeys), "id");
  // The first "replaced" object held a repeated name, but the second took its place, so that
  // repeat must not be reported for the object that is left.
  EXPECT_EQ(document->repeated_key(root["replaced"]["inner"], kKeys), std::nullopt);
  // The root does repeat "replaced", which is reported because this key is among those asked
  // about.
  EXPECT_EQ(document->repeated_key(root, std::array<std::string_view, 1>{"replaced"}), "replaced");
}

// An object of many members: its repeat is found however far in, and none is made up.
TEST(JsonText, WideObjectsKeepTheirRepeatsOnly) {
  std::string wide = R"({"list":[{)";
  // Leaves a trailing comma after the last member, which both texts below make use of.
  for (int i = 0; i < 100; ++i) wide += fmt::format("\"k{}\":{},", i, i);
  // Has to be built before the original string is changed: it needs the trailing comma to add a
  // second "k99".
  const std::string repeated = wide + R"("k99":0}],"id":"x"})";
  // Turns the trailing comma into the closing brace, which gives the same object without a repeat.
  wide.back() = '}';
  wide += R"(],"id":"x"})";
  constexpr std::array<std::string_view, 2> kWideKeys = {"k99", "id"};

  auto plain = parse_json_text(wide);
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(plain->repeated_key(plain->value()["list"][0], kWideKeys), std::nullopt);
  EXPECT_EQ(plain->value()["list"][0].size(), 100u);

  auto twice = parse_json_text(repeated);
  ASSERT_TRUE(twice) << twice.error().message();
  EXPECT_EQ(twice->repeated_key(twice->value()["list"][0], kWideKeys), "k99");
  // The last of the repeated members wins, so the value is 0 and not the 99 written first.
  EXPECT_EQ(twice->value()["list"][0]["k99"], 0);
  // A repeat belongs to the object that holds it; the root around it has none.
  EXPECT_EQ(twice->repeated_key(twice->value(), kWideKeys), std::nullopt);
}

TEST(JsonText, TextAfterTheValueOrBrokenTextIsRefused) {
  // Lines and columns count from 1 and point at the first character that does not belong: in the
  // first text the value takes columns 1 to 7, a blank is at 8 and the x at 9. Blanks after the
  // value are therefore skipped. Text that ends too early has a message of another form.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"a":1} x)", "trailing characters at line 1 column 9"},
      {"[1]\n]", "trailing characters at line 2 column 1"},
      {"1 2", "trailing characters at line 1 column 3"},
      {R"({"a":1,"a":2} x)", "trailing characters at line 1 column 15"},
      {R"({"a":)",
       "parse error at line 1, column 6: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal"},
  };
  for (const auto& [text, message] : cases) {
    auto parsed = parse_json_text(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().message(), message) << text;
  }
}

// A number beyond a double's range is refused by every reader as any unreadable text is, not
// thrown out of it.
TEST(JsonText, ANumberBeyondADoublesRangeIsRefused) {
  // The largest double is about 1.8e308, so 11e308 is too big although its exponent alone would
  // fit. The numbers stand at the top level, in an object and in an array.
  for (std::string_view text : {"1e400", R"({"id":11e308,"command":"x"})", "[-1e99999]"}) {
    auto value = parse_json(text);
    ASSERT_FALSE(value) << text;
    EXPECT_EQ(value.error().code(), ErrorCode::kInvalidArgument) << text;
    EXPECT_TRUE(value.error().message().starts_with("number overflow parsing")) << text;
    EXPECT_FALSE(parse_json<nlohmann::json>(text)) << text;
    EXPECT_FALSE(parse_json_text(text)) << text;
    EXPECT_FALSE(parse_json_text(text, SyntaxErrorPlace::kTrailingLineColumn)) << text;
  }
}

// Nesting is refused above the limit by every reader, and a value at the limit is whole.
TEST(JsonText, NestingBeyondTheLimitIsRefusedBeforeItIsBuilt) {
  // Opens and closes the same number of levels: a depth of 3 gives "[[[]]]".
  auto nested = [](size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  const std::string at_limit = nested(kMaxJsonDepth, '[', ']');
  auto kept = parse_json(at_limit);
  // The limit itself is still allowed; dumping the value back to the same text shows that no level
  // was lost.
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(kept->dump(), at_limit);
  ASSERT_TRUE(parse_json_text(at_limit));

  std::string objects;
  // The loop runs to the limit inclusive, which makes one object too many: 513 levels for a limit
  // of 512.
  for (size_t i = 0; i <= kMaxJsonDepth; ++i) objects += R"({"a":)";
  objects += "1" + std::string(kMaxJsonDepth + 1, '}');
  // A hundred thousand levels would overflow the stack of any recursive copy of the value.
  for (const std::string& text : {nested(kMaxJsonDepth + 1, '[', ']'), objects,
                                  nested(100'000, '[', ']'),
                                  R"(["[",)" + nested(600, '[', ']') + "]"}) {
    // The texts cover arrays and objects one level too deep, extreme depth, and nesting that
    // follows a bracket inside a string.
    auto generic = parse_json<nlohmann::json>(text);
    ASSERT_FALSE(generic);
    EXPECT_EQ(generic.error().code(), ErrorCode::kInvalidArgument);
    // The column differs between the texts, so just the start of the message is compared here.
    EXPECT_TRUE(generic.error().message().starts_with("nesting deeper than 512 levels at line 1 column "))
        << generic.error().message();
    auto document = parse_json_text(text);
    ASSERT_FALSE(document);
    // Both parsers must stop at the same place with the same words.
    EXPECT_EQ(document.error().message(), generic.error().message());
  }
  // With one bracket per column, the 513th is the first above the limit, hence column 513.
  EXPECT_EQ(parse_json(nested(kMaxJsonDepth + 1, '[', ']')).error().message(),
            "nesting deeper than 512 levels at line 1 column 513");
  EXPECT_EQ(parse_json("[1] x").error().message(), "trailing characters at line 1 column 5");
  EXPECT_EQ(parse_json("[1,").error().code(), ErrorCode::kInvalidArgument);
}

}  // namespace
}  // namespace kendrivel
