/*
 * Pins down which JSON values each reader accepts and the exact wording of its refusals. The tests
 * call read_json for integers, strings, containers and enumerations, and RecordReader for a
 * struct, mostly through tables that pair a value with its expected message. The refusal helper
 * turns a read into one string, so accepted and refused values can share a table. The EnumNames
 * specialisations stand between two parts of the unnamed namespace, because they have to be
 * declared in the namespace of the template itself and before the first read that uses them.
 */
#include "util/json_read.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kendrivel {
namespace {

// Gives the error message of a read, or "<accepted>" when it succeeded. The value that was read is
// not looked at, so tests that care about it call read_json directly.
template <typename T>
std::string refusal(const Json& value) {
  auto read = read_json<T>(value);
  return read ? "<accepted>" : read.error().message();
}

TEST(JsonRead, IntegersAreCheckedForTypeAndRange) {
  struct Case {
    Json value;
    // The expected outcome of each of the four integer readers for the same value.
    std::string u64, i64, u32, i32;
  };
  const std::string ok = "<accepted>";
  // The values sit on the edges of the ranges: 4294967295 is the largest u32 and one more is
  // refused, while -2147483649 is one below the smallest i32. A float is refused for its type even
  // when it is whole, as 7.0 is, and a number in a string is not converted.
  const Case cases[] = {
      {Json(0), ok, ok, ok, ok},
      {Json(-1), "invalid value: integer `-1`, expected u64", ok,
       "invalid value: integer `-1`, expected u32", ok},
      {Json(UINT64_MAX), ok, "invalid value: integer `18446744073709551615`, expected i64",
       "invalid value: integer `18446744073709551615`, expected u32",
       "invalid value: integer `18446744073709551615`, expected i32"},
      {Json(INT64_MIN), "invalid value: integer `-9223372036854775808`, expected u64", ok,
       "invalid value: integer `-9223372036854775808`, expected u32",
       "invalid value: integer `-9223372036854775808`, expected i32"},
      {Json(4294967295u), ok, ok, ok, "invalid value: integer `4294967295`, expected i32"},
      {Json(4294967296u), ok, ok, "invalid value: integer `4294967296`, expected u32",
       "invalid value: integer `4294967296`, expected i32"},
      {Json(-2147483649LL), "invalid value: integer `-2147483649`, expected u64", ok,
       "invalid value: integer `-2147483649`, expected u32",
       "invalid value: integer `-2147483649`, expected i32"},
      {Json(1.5), "invalid type: floating point `1.5`, expected u64",
       "invalid type: floating point `1.5`, expected i64",
       "invalid type: floating point `1.5`, expected u32",
       "invalid type: floating point `1.5`, expected i32"},
      {Json::parse("7.0"), "invalid type: floating point `7.0`, expected u64",
       "invalid type: floating point `7.0`, expected i64",
       "invalid type: floating point `7.0`, expected u32",
       "invalid type: floating point `7.0`, expected i32"},
      {Json("10"), "invalid type: string \"10\", expected u64",
       "invalid type: string \"10\", expected i64", "invalid type: string \"10\", expected u32",
       "invalid type: string \"10\", expected i32"},
      {Json(nullptr), "invalid type: null, expected u64", "invalid type: null, expected i64",
       "invalid type: null, expected u32", "invalid type: null, expected i32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(refusal<uint64_t>(c.value), c.u64);
    EXPECT_EQ(refusal<int64_t>(c.value), c.i64);
    EXPECT_EQ(refusal<uint32_t>(c.value), c.u32);
    EXPECT_EQ(refusal<int32_t>(c.value), c.i32);
  }
  // Beyond 64 bits a number can only be held as a float, which every integer reader refuses.
  EXPECT_EQ(refusal<uint64_t>(Json::parse("18446744073709551616"))
                .rfind("invalid type: floating "
                       "point",
                       0),
            0u);
  // The largest 64-bit value, one below the number refused above, must still come through exactly
  // and not by way of a double.
  EXPECT_EQ(*read_json<uint64_t>(Json::parse("18446744073709551615")), UINT64_MAX);
}

TEST(JsonRead, ValuesAreDescribedInTheReadersWords) {
  struct Case {
    Json value;
    const char* expected;
  };
  const Case cases[] = {
      {Json(true), "invalid type: boolean `true`, expected a string"},
      {Json(5), "invalid type: integer `5`, expected a string"},
      {Json::array({1}), "invalid type: sequence, expected a string"},
      {Json::object({{"a", 1}}), "invalid type: map, expected a string"},
      {Json(nullptr), "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal<std::string>(c.value), c.expected);
  // Nothing is coerced to a boolean, neither the number 1 nor the text "true".
  EXPECT_EQ(refusal<bool>(Json(1)), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(refusal<bool>(Json("true")), "invalid type: string \"true\", expected a boolean");
  // The description shows the string in its escaped JSON form. The expected text is a raw literal,
  // so its \n is a backslash and a letter, not a line break.
  EXPECT_EQ(describe_json_value(Json("say \"hi\"\n")), R"(string "say \"hi\"\n")");
  // A huge string is quoted only in part.
  EXPECT_LT(describe_json_value(Json(std::string(1'000'000, 'x'))).size(), 300u);
}

TEST(JsonRead, TextMustBeValidUtf8) {
  EXPECT_EQ(*read_json<std::string>(Json("caf\xC3\xA9")), "caf\xC3\xA9");
  // Each is ill-formed in its own way: a byte that UTF-8 does not use, a two-byte sequence cut
  // short, an encoded surrogate, an overlong form and a code point above U+10FFFF. A check of lead
  // and continuation bytes alone would let some of them through.
  for (const char* bad : {"\xFF", "a\xC3", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80"}) {
    auto read = read_json<std::string>(Json(std::string(bad)));
    ASSERT_FALSE(read) << bad;
    EXPECT_NE(read.error().message().find("ill-formed UTF-8"), std::string::npos);
  }
  // The bad string is nested in an array inside an object, so the search must go down into
  // containers. The index counts bytes within that string, where "bad" takes 0 to 2, and not
  // within the document.
  EXPECT_EQ(unwritable_json_reason(Json{{"k", Json::array({"fine", "bad\xFE"})}}),
            "invalid UTF-8 byte at index 3: 0xFE");
  // Member names are checked as well as values.
  EXPECT_EQ(unwritable_json_reason(Json{{"bad\xFE", 1}}), "invalid UTF-8 byte at index 3: 0xFE");
  EXPECT_EQ(unwritable_json_reason(Json{{"k", "\xF0\x9F\x98\x80"}}), std::nullopt);
}

TEST(JsonRead, ContainersReadEveryElement) {
  EXPECT_EQ(*read_json<std::vector<int64_t>>(Json::array({1, -2})), (std::vector<int64_t>{1, -2}));
  // One bad element refuses the whole vector, with the message of that element.
  EXPECT_EQ(refusal<std::vector<uint64_t>>(Json::array({1, -2})),
            "invalid value: integer `-2`, expected u64");
  EXPECT_EQ(refusal<std::vector<std::string>>(Json("a")),
            "invalid type: string \"a\", expected a sequence");
  // For an optional, null is the empty value, whereas the plain bool reader would refuse it.
  EXPECT_EQ(*read_json<std::optional<bool>>(Json(nullptr)), std::nullopt);
  using Flags = std::map<std::string, bool>;
  EXPECT_EQ(refusal<Flags>(Json::array()), "invalid type: sequence, expected a map");
  using Pair = std::pair<std::string, bool>;
  EXPECT_EQ(*read_json<Pair>(Json::array({"x", true})), Pair("x", true));
  // A pair is read from an array of exactly two elements, so a third is refused and not ignored.
  EXPECT_EQ(refusal<Pair>(Json::array({"x", true, 1})),
            "invalid length 3, expected a tuple of size 2");
  EXPECT_EQ(refusal<Pair>(Json("x")), "invalid type: string \"x\", expected a tuple of size 2");
}

// This one has three names and the next has two because the refusal is worded differently: "one
// of" with a list, or two names joined by "or".
enum class Fruit { kApple, kPear, kFig };
enum class Pair2 { kYes, kNo };

}  // namespace

template <>
struct EnumNames<Fruit> {
  // The strings are tied to the enumerators by position alone: kPear has the value 1 and "pear" is
  // at index 1. Reordering either list without the other would change what is read.
  static constexpr std::array<std::string_view, 3> names{"apple", "pear", "fig"};
};
template <>
struct EnumNames<Pair2> {
  static constexpr std::array<std::string_view, 2> names{"yes", "no"};
};

namespace {

TEST(JsonRead, EnumerationsReadTheirExactNames) {
  EXPECT_EQ(*read_json<Fruit>(Json("pear")), Fruit::kPear);
  // A variant may also come as a map with its name as the single key and null as the value.
  EXPECT_EQ(*read_json<Fruit>(Json{{"fig", nullptr}}), Fruit::kFig);
  EXPECT_EQ(refusal<Fruit>(Json("Pear")),
            "unknown variant `Pear`, expected one of `apple`, `pear`, `fig`");
  EXPECT_EQ(refusal<Pair2>(Json("maybe")), "unknown variant `maybe`, expected `yes` or `no`");
  EXPECT_EQ(refusal<Fruit>(Json(1)), "invalid type: integer `1`, expected string or map");
  EXPECT_EQ(refusal<Fruit>(Json(nullptr)), "invalid type: null, expected string or map");
  // The map form needs exactly one key, so none and two are refused alike.
  EXPECT_EQ(refusal<Fruit>(Json::object()), "invalid value: map, expected map with a single key");
  EXPECT_EQ(refusal<Fruit>(Json{{"fig", nullptr}, {"pear", nullptr}}),
            "invalid value: map, expected map with a single key");
  // These variants carry no data, so any value other than null under the key is refused.
  EXPECT_EQ(refusal<Fruit>(Json{{"fig", 1}}), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(enum_name(Fruit::kFig), "fig");
  // Names are matched with their case, and an unknown one gives an empty optional here instead of
  // an error message.
  EXPECT_EQ(enum_from_name<Fruit>("FIG"), std::nullopt);
}

// Has members for each way in which a record reader binds one: required, defaulted and optional.
struct Sample {
  std::string name;
  int32_t size = 0;
  std::vector<std::string> tags;
  std::optional<std::string> note;
};

// The reader is bound to the members of a local Sample and fills them when read() runs, so the
// sample must outlive the chain. The order of the calls matters, because a record given as an
// array is matched to it by position. After a failure the sample, perhaps partly filled, is
// dropped and the error alone is returned.
Result<Sample> read_sample(const Json& value) {
  Sample sample;
  auto read = RecordReader("struct Sample")
                  .required("name", sample.name)
                  .required("size", sample.size)
                  .defaulted("tags", sample.tags)
                  .optional("note", sample.note)
                  .read(value);
  if (!read) return std::unexpected(read.error());
  return sample;
}

TEST(JsonRead, RecordsTakeMembersByNameOrPosition) {
  // The members come in another order than they were declared to the reader, the unknown "extra"
  // is ignored, the absent "tags" is no error and a null "note" reads as empty.
  auto full = read_sample(Json{{"extra", {1, 2}}, {"size", 3}, {"name", "n"}, {"note", nullptr}});
  ASSERT_TRUE(full);
  EXPECT_EQ(full->name, "n");
  EXPECT_EQ(full->size, 3);
  EXPECT_EQ(full->note, std::nullopt);

  struct Case {
    Json value;
    const char* expected;
  };
  // A defaulted member may be absent but not null, and "Name" does not stand for "name". An array
  // must supply all four members, optional ones included: one element is too few and five are too
  // many.
  const Case cases[] = {
      {Json{{"size", 1}}, "missing field `name`"},
      {Json::object(), "missing field `name`"},
      // A wrong member is reported before a missing one, in the order the members come.
      {Json{{"tags", "x"}, {"size", "y"}}, "invalid type: string \"x\", expected a sequence"},
      {Json{{"name", "n"}, {"size", 1}, {"tags", nullptr}},
       "invalid type: null, expected a sequence"},
      {Json{{"Name", "n"}, {"size", 1}}, "missing field `name`"},
      {Json("s"), "invalid type: string \"s\", expected struct Sample"},
      {Json::array({"n"}), "invalid length 1, expected struct Sample with 4 elements"},
      {Json::array({"n", 1, Json::array(), nullptr, 5}),
       "invalid length 5, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto read = read_sample(c.value);
    ASSERT_FALSE(read) << c.value.dump();
    EXPECT_EQ(read.error().message(), c.expected) << c.value.dump();
  }
  // The elements follow the order of the calls in read_sample: name, size, tags, note.
  auto positional = read_sample(Json::array({"n", 2, Json::array({"t"}), "x"}));
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->tags, std::vector<std::string>{"t"});
  EXPECT_EQ(positional->note, "x");
}

}  // namespace
}  // namespace kendrivel
