/*
 * Converts key bindings and the global hotkey to and from JSON, and turns a hotkey into shortcut
 * text. Both record types have the same two members, so one pair of helpers writes and reads them
 * and the typed functions only pick the record. Stored text is parsed, checked for repeated
 * members and only then read through the JsonReader specialisations at the end.
 */
#include "models/keybindings.h"

#include <array>

#include "util/expected_macros.h"
#include "util/json_text.h"

namespace kendrivel::models {

namespace {

Json key_and_modifiers(const std::string& key, const std::vector<std::string>& modifiers) {
  // The inner pair starts with a string, so the braces build the object {"key": ...} and not an
  // array.
  Json json = {{"key", key}};
  if (!modifiers.empty()) json["modifiers"] = modifiers;
  return json;
}

// Works for a record with a string key and a list of modifiers; expected is the type name handed
// to the reader for its messages.
template <typename Record>
Result<Record> read_key_and_modifiers(const Json& value, const char* expected) {
  Record record;
  RETURN_IF_ERROR(RecordReader(expected)
                      .required("key", record.key)
                      .defaulted("modifiers", record.modifiers)
                      .read(value));
  return record;
}

constexpr std::array<std::string_view, 2> kRecordKeys{"key", "modifiers"};

template <typename T>
std::string compact_text(const T& value) {
  // Texts from the interface are UTF-8; anything else is replaced rather than failing the write.
  return Json(value).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::string_view> repeated_record_member(const JsonDocument& document,
                                                       const Json& record) {
  return document.repeated_key(record, kRecordKeys);
}

}  // namespace

void to_json(Json& json, const KeybindingDef& binding) {
  json = key_and_modifiers(binding.key, binding.modifiers);
}

void to_json(Json& json, const GlobalHotkeyDef& hotkey) {
  json = key_and_modifiers(hotkey.key, hotkey.modifiers);
}

std::string to_json_text(const KeybindingMap& map) { return compact_text(map); }

std::string to_json_text(const GlobalHotkeyDef& hotkey) { return compact_text(hotkey); }

Result<KeybindingMap> keybindings_from_json(std::string_view text) {
  ASSIGN_OR_RETURN(auto document, parse_json_text(text));
  // Only the inside of each binding is checked, so a repeated action passes. Text that is not an
  // object skips the loop and is left to read_json.
  if (document.value().is_object()) {
    for (const auto& [action, binding] : document.value().items()) {
      if (auto key = repeated_record_member(document, binding)) {
        return std::unexpected(duplicate_field(*key));
      }
    }
  }
  return read_json<KeybindingMap>(document.value());
}

Result<GlobalHotkeyDef> global_hotkey_from_json(std::string_view text) {
  ASSIGN_OR_RETURN(auto document, parse_json_text(text));
  if (auto key = repeated_record_member(document, document.value())) {
    return std::unexpected(duplicate_field(*key));
  }
  return read_json<GlobalHotkeyDef>(document.value());
}

GlobalHotkeyDef default_global_hotkey() { return {" ", {"ctrl", "alt"}}; }

std::string parse_hotkey_modifiers(const GlobalHotkeyDef& hotkey) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kModifiers{{
      {"ctrl", "Control"},
      {"alt", "Alt"},
      {"shift", "Shift"},
      {"meta", "Super"},
      {"cmdOrCtrl", "CommandOrControl"},
  }};
  std::string text;
  for (const std::string& word : hotkey.modifiers) {
    for (const auto& [name, part] : kModifiers) {
      // The comparison is exact, so "Ctrl" is skipped like an unknown word, while a word listed
      // twice is written twice.
      if (word == name) {
        text += part;
        text += '+';
      }
    }
  }
  // Each modifier already ended in "+", so the key follows directly: the default hotkey gives
  // "Control+Alt+" and then "Space", and a hotkey without known modifiers gives the bare key.
  text += hotkey.key == " " ? std::string("Space") : hotkey.key;
  return text;
}

}  // namespace kendrivel::models

namespace kendrivel {

Result<models::KeybindingDef> JsonReader<models::KeybindingDef>::read(const Json& value) {
  return models::read_key_and_modifiers<models::KeybindingDef>(value, "struct KeybindingDef");
}

Result<models::GlobalHotkeyDef> JsonReader<models::GlobalHotkeyDef>::read(const Json& value) {
  return models::read_key_and_modifiers<models::GlobalHotkeyDef>(value, "struct GlobalHotkeyDef");
}

}  // namespace kendrivel
