// Reading one command argument out of the JSON object of a call: the key lookup, the absent and
// null rules of optional arguments, and the texts with which a refused argument fails the call.
// Also the notation in which the command table names each argument's type.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/destination.h"
#include "models/file_changes.h"
#include "models/filter_criteria.h"
#include "models/interface_enums.h"
#include "models/keybindings.h"
#include "models/scope.h"
#include "operations/batch_rename.h"
#include "operations/deletes.h"
#include "persistence/tab_session_json.h"
#include "util/expected_macros.h"
#include "util/json_read.h"
#include "util/local_path.h"

namespace kendrivel::commands {

// A channel the interface created so that a command can post ordered messages to it; the
// argument is the text "__CHANNEL__:" followed by the channel's number.
struct Channel {
  uint64_t id = 0;
};

// An argument record whose reader comes with the module that owns the record: until then the
// value is only checked to be an object or an array and is kept as it came.
template <size_t N>
struct RecordName {
  constexpr RecordName(const char (&name)[N]) { std::copy_n(name, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
  char text[N];
};

template <RecordName Name>
struct OpaqueRecord {
  Json value;
};

// The argument's type as the command table writes it: "uint64", "list of text", "SortColumn".
template <typename T>
struct ArgumentType;

template <>
struct ArgumentType<std::string> {
  static std::string notation() { return "text"; }
};
// A local path travels as text; only its reading refuses a relative one.
template <>
struct ArgumentType<LocalPath> {
  static std::string notation() { return "text"; }
};
template <>
struct ArgumentType<bool> {
  static std::string notation() { return "bool"; }
};
template <>
struct ArgumentType<int64_t> {
  static std::string notation() { return "int64"; }
};
template <>
struct ArgumentType<uint64_t> {
  static std::string notation() { return "uint64"; }
};
template <>
struct ArgumentType<int32_t> {
  static std::string notation() { return "int32"; }
};
template <>
struct ArgumentType<uint32_t> {
  static std::string notation() { return "uint32"; }
};
template <>
struct ArgumentType<Json> {
  static std::string notation() { return "JSON value"; }
};
template <>
struct ArgumentType<Channel> {
  static std::string notation() { return "channel"; }
};
template <typename T>
struct ArgumentType<std::vector<T>> {
  static std::string notation() { return "list of " + ArgumentType<T>::notation(); }
};
template <typename T>
struct ArgumentType<std::map<std::string, T>> {
  static std::string notation() { return "map of " + ArgumentType<T>::notation(); }
};
template <typename A, typename B>
struct ArgumentType<std::pair<A, B>> {
  static std::string notation() {
    return "(" + ArgumentType<A>::notation() + ", " + ArgumentType<B>::notation() + ")";
  }
};
template <RecordName Name>
struct ArgumentType<OpaqueRecord<Name>> {
  static std::string notation() { return std::string(Name.view()); }
};

// Enumerations and records are written by their name.
template <typename T>
inline constexpr std::string_view kArgumentTypeName = {};
template <>
inline constexpr std::string_view kArgumentTypeName<models::SortColumn> = "SortColumn";
template <>
inline constexpr std::string_view kArgumentTypeName<models::SortDirection> = "SortDirection";
template <>
inline constexpr std::string_view kArgumentTypeName<models::ViewMode> = "ViewMode";
template <>
inline constexpr std::string_view kArgumentTypeName<models::ConflictResolution> =
    "ConflictResolution";
template <>
inline constexpr std::string_view kArgumentTypeName<models::SortOrder> = "SortOrder";
template <>
inline constexpr std::string_view kArgumentTypeName<models::GlobalHotkeyDef> = "GlobalHotkeyDef";
template <>
inline constexpr std::string_view kArgumentTypeName<models::KeybindingDef> = "KeybindingDef";
template <>
inline constexpr std::string_view kArgumentTypeName<models::CloudProvider> = "CloudProvider";
template <>
inline constexpr std::string_view kArgumentTypeName<models::FilterCriteria> = "FilterCriteria";
template <>
inline constexpr std::string_view kArgumentTypeName<models::Destination> = "Destination";
template <>
inline constexpr std::string_view kArgumentTypeName<models::FileChangeInput> = "FileChangeInput";
template <>
inline constexpr std::string_view kArgumentTypeName<models::ScopeOrder> = "ScopeOrder";
template <>
inline constexpr std::string_view kArgumentTypeName<persistence::TabSnapshot> = "TabSnapshot";
template <>
inline constexpr std::string_view kArgumentTypeName<operations::RenameInstruction> =
    "RenameInstruction";
template <>
inline constexpr std::string_view kArgumentTypeName<operations::CloudFolderRef> = "CloudFolderRef";
template <>
inline constexpr std::string_view kArgumentTypeName<persistence::PaneStateSnapshot> =
    "PaneStateSnapshot";

template <typename T>
requires(!kArgumentTypeName<T>.empty()) struct ArgumentType<T> {
  static std::string notation() { return std::string(kArgumentTypeName<T>); }
};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {
  using Inner = T;
};

// "invalid args `{key}` for command `{command}`: {cause}".
Error invalid_args(std::string_view command, std::string_view key, std::string_view cause);

// The member of the call's arguments under exactly this key; nullptr when there is none (also
// when the arguments are not an object). Fails for a raw byte payload.
Result<const Json*> find_argument(std::string_view command, std::string_view key,
                                  const Json& arguments);

// Reads one argument: an optional argument (T = std::optional<U>) gives no value for an absent
// key or null; a required one fails for an absent key.
template <typename T>
Result<T> read_argument(std::string_view command, std::string_view key, const Json& arguments) {
  ASSIGN_OR_RETURN(auto member, find_argument(command, key, arguments));
  if constexpr (IsOptional<T>::value) {
    if (!member || (member)->is_null()) return T();
  } else if (!member) {
    return std::unexpected(invalid_args(
        command, key, fmt::format("command {} missing required key {}", command, key)));
  }
  auto value = read_json<T>(*member);
  if (!value) return std::unexpected(invalid_args(command, key, value.error().message()));
  return value;
}

}  // namespace kendrivel::commands

namespace kendrivel {

template <>
struct JsonReader<commands::Channel> {
  static Result<commands::Channel> read(const Json& value);
};

template <commands::RecordName Name>
struct JsonReader<commands::OpaqueRecord<Name>> {
  static Result<commands::OpaqueRecord<Name>> read(const Json& value) {
    if (!value.is_object() && !value.is_array()) {
      return std::unexpected(invalid_type(value, "struct " + std::string(Name.view())));
    }
    return commands::OpaqueRecord<Name>{value};
  }
};

}  // namespace kendrivel
