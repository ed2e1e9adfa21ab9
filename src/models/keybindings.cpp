#include "models/keybindings.h"

namespace kendrivel::models {

namespace {

Json key_and_modifiers(const std::string& key, const std::vector<std::string>& modifiers) {
  Json json = {{"key", key}};
  if (!modifiers.empty()) json["modifiers"] = modifiers;
  return json;
}

template <typename Record>
Result<Record> read_key_and_modifiers(const Json& value, const char* expected) {
  Record record;
  auto read = RecordReader(expected)
                  .required("key", record.key)
                  .defaulted("modifiers", record.modifiers)
                  .read(value);
  if (!read) return std::unexpected(read.error());
  return record;
}

}  // namespace

void to_json(Json& json, const KeybindingDef& binding) {
  json = key_and_modifiers(binding.key, binding.modifiers);
}

void to_json(Json& json, const GlobalHotkeyDef& hotkey) {
  json = key_and_modifiers(hotkey.key, hotkey.modifiers);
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
