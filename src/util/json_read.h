// Typed reading of parsed JSON values with the JSON reader's standard refusal texts
// ("invalid type: string \"x\", expected u64", "missing field `key`", ...). Command arguments and
// every record read from JSON go through these readers, so one wording reaches the interface.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/event_sink.h"
#include "util/expected_macros.h"
#include "util/result.h"
#include "util/utf8.h"

namespace kendrivel {

// The value as refusals describe it: string "x", integer `5`, floating point `1.5`,
// boolean `true`, null, sequence, map. Long strings are shortened.
std::string describe_json_value(const Json& value);

Error invalid_type(const Json& value, std::string_view expected);
Error invalid_value(const Json& value, std::string_view expected);
Error invalid_length(size_t length, std::string_view expected);
Error missing_field(std::string_view key);
Error unknown_variant(std::string_view name, std::span<const std::string_view> variants);

// Describes the first string or object key of the value that is not UTF-8, as the JSON writer
// reports it ("invalid UTF-8 byte at index 3: 0xFF"); nullopt when the value can be written.
std::optional<std::string> unwritable_json_reason(const Json& value);

// The wire names of an enumeration, in declaration order; the enumerators are 0, 1, 2, ...
// Specialise with `static constexpr std::array<std::string_view, N> names`.
template <typename E>
struct EnumNames;

template <typename E>
concept WireEnum = std::is_enum_v<E> && requires {
  EnumNames<E>::names;
};

template <WireEnum E>
constexpr std::string_view enum_name(E value) {
  return EnumNames<E>::names[static_cast<size_t>(value)];
}

// The enumerator whose wire name is exactly `name` (case-sensitive).
template <WireEnum E>
constexpr std::optional<E> enum_from_name(std::string_view name) {
  const auto& names = EnumNames<E>::names;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

// Reads the wire name of an enumeration: a string, or an object with that name as its only
// key and null as its value.
Result<size_t> read_enum_index(const Json& value, std::span<const std::string_view> names);

template <typename T>
struct JsonReader;

template <typename T>
Result<T> read_json(const Json& value) {
  return JsonReader<T>::read(value);
}

template <>
struct JsonReader<std::string> {
  static Result<std::string> read(const Json& value);
};
template <>
struct JsonReader<bool> {
  static Result<bool> read(const Json& value);
};
template <>
struct JsonReader<int64_t> {
  static Result<int64_t> read(const Json& value);
};
template <>
struct JsonReader<uint64_t> {
  static Result<uint64_t> read(const Json& value);
};
template <>
struct JsonReader<int32_t> {
  static Result<int32_t> read(const Json& value);
};
template <>
struct JsonReader<uint32_t> {
  static Result<uint32_t> read(const Json& value);
};
template <>
struct JsonReader<double> {
  static Result<double> read(const Json& value);
};
// Any JSON value, unchanged.
template <>
struct JsonReader<Json> {
  static Result<Json> read(const Json& value) { return value; }
};

template <WireEnum E>
struct JsonReader<E> {
  static Result<E> read(const Json& value) {
    ASSIGN_OR_RETURN(auto index, read_enum_index(value, EnumNames<E>::names));
    return static_cast<E>(index);
  }
};

// null gives no value; anything else is read as T.
template <typename T>
struct JsonReader<std::optional<T>> {
  static Result<std::optional<T>> read(const Json& value) {
    if (value.is_null()) return std::optional<T>();
    ASSIGN_OR_RETURN(auto inner, read_json<T>(value));
    return std::optional<T>(std::move(inner));
  }
};

template <typename T>
struct JsonReader<std::vector<T>> {
  static Result<std::vector<T>> read(const Json& value) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<T> items;
    items.reserve(value.size());
    for (const auto& element : value) {
      ASSIGN_OR_RETURN(auto item, read_json<T>(element));
      items.push_back(std::move(item));
    }
    return items;
  }
};

// An object read as a map from member name to value.
template <typename T>
struct JsonReader<std::map<std::string, T>> {
  static Result<std::map<std::string, T>> read(const Json& value) {
    if (!value.is_object()) return std::unexpected(invalid_type(value, "a map"));
    std::map<std::string, T> entries;
    for (const auto& [key, member] : value.items()) {
      ASSIGN_OR_RETURN(auto item, read_json<T>(member));
      entries.insert_or_assign(key, std::move(item));
    }
    return entries;
  }
};

// A two-element array.
template <typename A, typename B>
struct JsonReader<std::pair<A, B>> {
  static Result<std::pair<A, B>> read(const Json& value) {
    constexpr std::string_view kExpected = "a tuple of size 2";
    if (!value.is_array()) return std::unexpected(invalid_type(value, kExpected));
    if (value.size() != 2) return std::unexpected(invalid_length(value.size(), kExpected));
    ASSIGN_OR_RETURN(auto first, read_json<A>(value[0]));
    ASSIGN_OR_RETURN(auto second, read_json<B>(value[1]));
    return std::pair<A, B>(std::move(first), std::move(second));
  }
};

// Reads a record given as an object (members by name, other members skipped; wrong members are
// refused in the order they come, then the first missing member in declaration order) or as an
// array (members by position; only defaulted members may be left off the end). `expected` names
// the record in refusals ("struct TagFilter").
class RecordReader {
 public:
  explicit RecordReader(std::string expected) : expected_(std::move(expected)) {}

  // A member that must be present.
  template <typename T>
  RecordReader& required(std::string_view key, T& out) {
    return add(key, Presence::kRequired, out);
  }
  // A member that may be absent; an absent one leaves `out` as it is (its default).
  template <typename T>
  RecordReader& defaulted(std::string_view key, T& out) {
    return add(key, Presence::kDefaulted, out);
  }
  // An optional member: absent or null gives no value.
  template <typename T>
  RecordReader& optional(std::string_view key, std::optional<T>& out) {
    return add(key, Presence::kOptional, out);
  }

  // The same three, with the member read by `read` (a callable from const Json& to Result<T>)
  // in place of read_json<T>: for records whose members need more than the value to be read.
  template <typename T, typename Read>
  RecordReader& required(std::string_view key, T& out, Read read) {
    return add_with(key, Presence::kRequired, out, std::move(read));
  }
  template <typename T, typename Read>
  RecordReader& optional(std::string_view key, std::optional<T>& out, Read read) {
    return add_with(key, Presence::kOptional, out,
                    [read = std::move(read)](const Json& member) -> Result<std::optional<T>> {
                      if (member.is_null()) return std::optional<T>();
                      ASSIGN_OR_RETURN(auto inner, read(member));
                      return std::optional<T>(std::move(inner));
                    });
  }

  Status read(const Json& value) const;

 private:
  enum class Presence { kRequired, kDefaulted, kOptional };
  struct Field {
    std::string_view key;
    Presence presence;
    std::function<Status(const Json&)> read;
  };

  template <typename T>
  RecordReader& add(std::string_view key, Presence presence, T& out) {
    fields_.push_back({key, presence, [&out](const Json& member) -> Status {
                         ASSIGN_OR_RETURN(auto value, read_json<T>(member));
                         out = std::move(value);
                         return {};
                       }});
    return *this;
  }

  template <typename T, typename Read>
  RecordReader& add_with(std::string_view key, Presence presence, T& out, Read read) {
    fields_.push_back({key, presence, [&out, read = std::move(read)](const Json& member) -> Status {
                         ASSIGN_OR_RETURN(auto value, read(member));
                         out = std::move(value);
                         return {};
                       }});
    return *this;
  }

  std::string expected_;
  std::vector<Field> fields_;
};

}  // namespace kendrivel
