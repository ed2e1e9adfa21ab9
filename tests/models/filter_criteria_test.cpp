/*
 * Runs JSON through the two readers of FilterCriteria, from_json for raw text and from_value for
 * parsed values, and compares what comes out as text: the serialized criteria, or "error: " and
 * the message. A shared table goes through both readers and then through a write and read round
 * trip. Further tests cover what raw text alone can show, such as repeated members and trailing
 * characters, and how the writer treats awkward strings built by hand.
 */
#include "models/filter_criteria.h"

#include <gtest/gtest.h>

#include <string>

namespace kendrivel::models {
namespace {

// The written form of what the text reads as, or the refusal's message.
std::string read_text(std::string_view text) {
  // The text is handed over unparsed, so this path also reports syntax errors, repeated keys and
  // anything left after the value.
  auto criteria = FilterCriteria::from_json(text);
  return criteria ? criteria->serialize() : "error: " + criteria.error().message();
}

// The same through the reader of parsed values (command arguments).
std::string read_value(std::string_view text) {
  // Parsing happens before the reader is called, so the input must be well-formed; a syntax error
  // would not come back as an "error: " text from here.
  auto criteria = FilterCriteria::from_value(Json::parse(text));
  return criteria ? criteria->serialize() : "error: " + criteria.error().message();
}

// One table row. Both members point at string literals, and comparisons work on content because
// the other side is a std::string.
struct Case {
  const char* input;
  const char* expected;  // the written form, or "error: " and the message
};

// Forms that both readers take alike.
const Case kShapes[] = {
    {"{}", R"({"sourceIds":[],"typeFilters":[]})"},
    {R"({"unknown":{"deep":[1,{"x":null}]},"sourceIds":[3]})",
     R"({"sourceIds":[3],"typeFilters":[]})"},
    {R"({"pathPrefixes":[]})", R"({"sourceIds":[],"typeFilters":[]})"},
    {R"({"pathPrefixes":["/a"]})", R"({"sourceIds":[],"typeFilters":[],"pathPrefixes":["/a"]})"},
    {R"({"searchText":""})", R"({"sourceIds":[],"typeFilters":[],"searchText":""})"},
    {R"({"searchText":null,"dateRange":null,"tagFilter":null,"contentSearchQuery":null,
         "colorLabelFilter":null})",
     R"({"sourceIds":[],"typeFilters":[]})"},
    // Order and repeats stay; nothing is trimmed or lower-cased.
    {R"({"typeFilters":["PDF"," jpg","PDF"],"sourceIds":[9,2,9,18446744073709551615]})",
     R"({"sourceIds":[9,2,9,18446744073709551615],"typeFilters":["PDF"," jpg","PDF"]})"},
    {R"({"colorLabelFilter":{"labelIds":[-3,7],"kind":"specific"},"tagFilter":{"mode":"and",
         "tagIds":[4,4]},"contentSearchQuery":"q","dateRange":{"endDate":-5,"preset":
         "custom_range","startDate":-9}})",
     R"({"sourceIds":[],"typeFilters":[],"dateRange":{"preset":"custom_range","startDate":-9,)"
     R"("endDate":-5},"contentSearchQuery":"q","tagFilter":{"tagIds":[4,4],"mode":"and"},)"
     R"("colorLabelFilter":{"kind":"specific","labelIds":[-3,7]}})"},
    {R"({"dateRange":{"preset":"custom_range"}})",
     R"({"sourceIds":[],"typeFilters":[],"dateRange":{"preset":"custom_range"}})"},
    {R"({"dateRange":{"preset":{"last_year":null},"startDate":null}})",
     R"({"sourceIds":[],"typeFilters":[],"dateRange":{"preset":"last_year"}})"},
    {R"({"dateRange":["this_month",1,null]})",
     R"({"sourceIds":[],"typeFilters":[],"dateRange":{"preset":"this_month","startDate":1}})"},
    {R"({"tagFilter":{"tagIds":[],"mode":"or"}})",
     R"({"sourceIds":[],"typeFilters":[],"tagFilter":{"tagIds":[],"mode":"or"}})"},
    {R"({"tagFilter":[[1],{"and":null}]})",
     R"({"sourceIds":[],"typeFilters":[],"tagFilter":{"tagIds":[1],"mode":"and"}})"},
    {R"({"colorLabelFilter":{"kind":"any","labelIds":"anything"}})",
     R"({"sourceIds":[],"typeFilters":[],"colorLabelFilter":{"kind":"any"}})"},
    {R"({"colorLabelFilter":["none"]})",
     R"({"sourceIds":[],"typeFilters":[],"colorLabelFilter":{"kind":"none"}})"},
    {R"({"colorLabelFilter":["specific",[2]]})",
     R"({"sourceIds":[],"typeFilters":[],"colorLabelFilter":{"kind":"specific","labelIds":[2]}})"},
    // The array form: members by position, the last four may be left off.
    {"[[1],[],null,null]", R"({"sourceIds":[1],"typeFilters":[]})"},
    {R"([[1],["a"],null,"x",["/p"],null,null,{"kind":"any"}])",
     R"({"sourceIds":[1],"typeFilters":["a"],"searchText":"x","pathPrefixes":["/p"],)"
     R"("colorLabelFilter":{"kind":"any"}})"},

    {"null", "error: invalid type: null, expected struct FilterCriteria"},
    {"\"x\"", "error: invalid type: string \"x\", expected struct FilterCriteria"},
    {"[]", "error: invalid length 2, expected struct FilterCriteria with 8 elements"},
    {"[[],[]]", "error: invalid length 2, expected struct FilterCriteria with 8 elements"},
    {"[[],[],null]", "error: invalid length 3, expected struct FilterCriteria with 8 elements"},
    {"[[],[],null,null,[],null,null,null,1]",
     "error: invalid length 9, expected fewer elements in array"},
    {R"({"sourceIds":null})", "error: invalid type: null, expected a sequence"},
    {R"({"pathPrefixes":null})", "error: invalid type: null, expected a sequence"},
    {R"({"sourceIds":[-1]})", "error: invalid value: integer `-1`, expected u64"},
    {R"({"sourceIds":[1.5]})", "error: invalid type: floating point `1.5`, expected u64"},
    {R"({"sourceIds":[1e2]})", "error: invalid type: floating point `100.0`, expected u64"},
    {R"({"sourceIds":[18446744073709551616]})",
     "error: invalid type: floating point `1.8446744073709552e+19`, expected u64"},
    {R"({"typeFilters":[1]})", "error: invalid type: integer `1`, expected a string"},
    {R"({"searchText":5})", "error: invalid type: integer `5`, expected a string"},
    {R"({"dateRange":{}})", "error: missing field `preset`"},
    {R"({"dateRange":{"preset":"Last_year"}})",
     "error: unknown variant `Last_year`, expected one of `last7_days`, `last14_days`, "
     "`last30_days`, `last_month`, `last3_months`, `last6_months`, `last_year`, `this_month`, "
     "`custom_range`"},
    {R"({"dateRange":{"preset":"custom_range","startDate":9223372036854775808}})",
     "error: invalid value: integer `9223372036854775808`, expected i64"},
    {R"({"dateRange":{"preset":"custom_range","endDate":2.0}})",
     "error: invalid type: floating point `2.0`, expected i64"},
    {R"({"dateRange":["custom_range",1]})",
     "error: invalid length 2, expected struct DateRange with 3 elements"},
    {R"({"dateRange":["custom_range",1,2,3]})",
     "error: invalid length 4, expected fewer elements in array"},
    {R"({"tagFilter":{"tagIds":[1]}})", "error: missing field `mode`"},
    {R"({"tagFilter":{"mode":"or"}})", "error: missing field `tagIds`"},
    {R"({"tagFilter":{"tagIds":[1],"mode":"AND"}})",
     "error: unknown variant `AND`, expected `or` or `and`"},
    {R"({"tagFilter":[[1]]})",
     "error: invalid length 1, expected struct TagFilter with 2 elements"},
    {R"({"colorLabelFilter":{"labelIds":[1]}})", "error: missing field `kind`"},
    {R"({"colorLabelFilter":{"kind":"specific"}})", "error: missing field `labelIds`"},
    {R"({"colorLabelFilter":{"kind":"Any"}})",
     "error: unknown variant `Any`, expected one of `specific`, `any`, `none`"},
    {R"({"colorLabelFilter":{"kind":1}})",
     "error: invalid type: integer `1`, expected variant identifier"},
    {R"({"colorLabelFilter":{"kind":"specific","labelIds":[9223372036854775808]}})",
     "error: invalid value: integer `9223372036854775808`, expected i64"},
    {R"({"colorLabelFilter":[]})", "error: missing field `kind`"},
    {R"({"colorLabelFilter":["specific"]})",
     "error: invalid length 0, expected struct variant ColorLabelFilter::Specific with 1 "
     "element"},
    {R"({"colorLabelFilter":["any",[1]]})",
     "error: invalid length 1, expected 0 elements in sequence"},
    {R"({"colorLabelFilter":"any"})",
     "error: invalid type: string \"any\", expected internally tagged enum ColorLabelFilter"},
};

// The rows pin what is written and what is refused. `sourceIds` and `typeFilters` appear even when
// empty, an empty `pathPrefixes` is dropped, and an empty `searchText` is kept. Null stands for
// absent in `searchText` but is refused for the lists. Ids go up to 18446744073709551615 (2^64 -
// 1); one more parses as floating point and fails by type, as 1e2 does. For a short array the
// reported length is where reading stopped, so [] gives 2, not 0.
TEST(FilterCriteria, ReadsEachFormAndWritesItBack) {
  for (const Case& c : kShapes) {
    // Both readers are held to the same expected string, so a change to one reader's rules or
    // wording has to be made in the other too. The input is printed to identify the row.
    EXPECT_EQ(read_value(c.input), c.expected) << c.input;
    EXPECT_EQ(read_text(c.input), c.expected) << c.input;
  }
}

// Whatever form a value was read from, its written form must carry all of it. For example, the
// array ["this_month",1,null] is written as an object with `preset` and `startDate` 1, and that
// object has to read back to an equal value.
TEST(FilterCriteria, WrittenFormReadsBackEqual) {
  for (const Case& c : kShapes) {
    auto criteria = FilterCriteria::from_value(Json::parse(c.input));
    // Rows that expect a refusal have nothing to write back; their messages are checked in the
    // test above.
    if (!criteria) continue;
    // Reading back goes through the text reader, so the round trip also crosses from one reader to
    // the other.
    auto again = FilterCriteria::from_json(criteria->serialize());
    ASSERT_TRUE(again) << c.input;
    // Compares the values, not their texts. The row with an empty `pathPrefixes` is written
    // without that member, so an empty list and an absent one must compare equal.
    EXPECT_EQ(*again, *criteria) << c.input;
  }
}

TEST(FilterCriteria, StoredTextRefusesRepeatedMembersAndTrailingText) {
  const Case cases[] = {
      {R"({"sourceIds":[1],"sourceIds":[2]})", "error: duplicate field `sourceIds`"},
      {R"({"dateRange":{"preset":"last_year","preset":"this_month"}})",
       "error: duplicate field `preset`"},
      {R"([[],[],{"preset":"last_year","endDate":1,"endDate":2},null])",
       "error: duplicate field `endDate`"},
      {R"({"tagFilter":{"tagIds":[],"mode":"or","mode":"and"}})", "error: duplicate field `mode`"},
      {R"({"colorLabelFilter":{"kind":"any","kind":"none"}})", "error: duplicate field `kind`"},
      {R"({"colorLabelFilter":{"kind":"specific","labelIds":[],"labelIds":[1]}})",
       "error: duplicate field `labelIds`"},
      // Repeats of keys the records skip anyway are skipped too.
      {R"({"x":1,"x":2,"tagFilter":{"tagIds":[],"mode":"or","y":0,"y":1}})",
       R"({"sourceIds":[],"typeFilters":[],"tagFilter":{"tagIds":[],"mode":"or"}})"},
      {R"({"colorLabelFilter":{"kind":"any","labelIds":[],"labelIds":[1]}})",
       R"({"sourceIds":[],"typeFilters":[],"colorLabelFilter":{"kind":"any"}})"},
      {"{} \n\t ", R"({"sourceIds":[],"typeFilters":[]})"},
      {"{} x", "error: trailing characters at line 1 column 4"},
      {"{}\n{}", "error: trailing characters at line 2 column 1"},
      {"",
       "error: parse error at line 1, column 1: syntax error while parsing value - unexpected "
       "end of input; expected '[', '{', or a literal"},
      {R"({"sourceIds":[1,})",
       "error: parse error at line 1, column 17: syntax error while parsing value - unexpected "
       "'}'; expected '[', '{', or a literal"},
  };
  // These rows go through the text reader alone, since parsing first would merge the repeated keys
  // and stop on the malformed inputs.
  for (const Case& c : cases) EXPECT_EQ(read_text(c.input), c.expected) << c.input;
  // A parsed value holds each key once: the last one given.
  EXPECT_EQ(read_value(R"({"sourceIds":[1],"sourceIds":[2]})"),
            R"({"sourceIds":[2],"typeFilters":[]})");
}

TEST(FilterCriteria, WriterEscapesTextsAndNeverFails) {
  // Filled in directly rather than read from JSON, because the parser would refuse the lone 0xFF
  // byte used below.
  FilterCriteria criteria;
  criteria.search_text = "say \"hi\"\n\\";
  // The first path is valid UTF-8 and must pass through unescaped. The second ends in a byte that
  // cannot occur in UTF-8.
  criteria.path_prefixes = {"/caf\xC3\xA9", "/bad\xFF"};
  // The bad byte comes out as EF BF BD, the replacement character U+FFFD, instead of causing an
  // error, so that path does not read back as it was. Quote, newline and backslash get their short
  // escapes, and the two untouched lists are still written as [].
  EXPECT_EQ(criteria.serialize(),
            "{\"sourceIds\":[],\"typeFilters\":[],\"searchText\":\"say \\\"hi\\\"\\n\\\\\","
            "\"pathPrefixes\":[\"/caf\xC3\xA9\",\"/bad\xEF\xBF\xBD\"]}");
}

}  // namespace
}  // namespace kendrivel::models
