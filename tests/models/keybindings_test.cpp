/*
 * Checks how key bindings go to and from JSON and how a hotkey becomes shortcut text. Reading
 * accepts an object or a positional array, and refusals are compared word for word; the text form
 * maps known modifiers and joins them to the key with plus signs.
 */
#include "models/keybindings.h"

#include <gtest/gtest.h>

namespace kendrivel::models {
namespace {

TEST(Keybindings, ModifiersAreLeftOutWhenEmpty) {
  EXPECT_EQ(Json(KeybindingDef{"k", {}}).dump(), R"({"key":"k"})");
  EXPECT_EQ(Json(GlobalHotkeyDef{" ", {"ctrl", "alt"}}).dump(),
            R"({"key":" ","modifiers":["ctrl","alt"]})");
}

TEST(Keybindings, ReadingRules) {
  // An unknown key such as `ignoreShift` is skipped, and modifiers may be missing in both forms.
  // Reading keeps odd casing and repeats, since words are only sorted out when the shortcut text
  // is built.
  EXPECT_EQ(*read_json<KeybindingDef>(Json::parse(R"({"key":"k","ignoreShift":true})")),
            (KeybindingDef{"k", {}}));
  EXPECT_EQ(*read_json<KeybindingDef>(Json::parse(R"(["k"])")), (KeybindingDef{"k", {}}));
  EXPECT_EQ(*read_json<GlobalHotkeyDef>(Json::parse(R"(["x",["Ctrl","ctrl"]])")),
            (GlobalHotkeyDef{"x", {"Ctrl", "ctrl"}}));
  struct Case {
    const char* json;
    const char* expected;
  };
  // The array form needs at least the key: `[]` fails at length 0, `["k"]` is accepted with no
  // modifiers, and three elements are one too many.
  const Case cases[] = {
      {R"({"modifiers":[]})", "missing field `key`"},
      {R"({"key":1})", "invalid type: integer `1`, expected a string"},
      {R"({"key":"k","modifiers":null})", "invalid type: null, expected a sequence"},
      {R"({"key":"k","modifiers":["ctrl",2]})", "invalid type: integer `2`, expected a string"},
      {R"([])", "invalid length 0, expected struct KeybindingDef with 2 elements"},
      {R"(["k",[],1])", "invalid length 3, expected fewer elements in array"},
      {R"("k")", "invalid type: string \"k\", expected struct KeybindingDef"},
  };
  for (const auto& c : cases) {
    auto read = read_json<KeybindingDef>(Json::parse(c.json));
    ASSERT_FALSE(read) << c.json;
    EXPECT_EQ(read.error().message(), c.expected) << c.json;
  }
  // One bad entry fails the whole map, and the message does not name the entry it came from.
  auto map = read_json<KeybindingMap>(Json::parse(R"({"a":{"key":"x"},"b":{"key":2}})"));
  ASSERT_FALSE(map);
  EXPECT_EQ(map.error().message(), "invalid type: integer `2`, expected a string");
}

TEST(Keybindings, ShortcutTextOfAHotkey) {
  struct Case {
    GlobalHotkeyDef hotkey;
    const char* text;
  };
  const Case cases[] = {
      {default_global_hotkey(), "Control+Alt+Space"},
      {{"K", {"shift", "meta", "cmdOrCtrl"}}, "Shift+Super+CommandOrControl+K"},
      // Order as given, repeats kept, unknown and differently cased words dropped.
      {{"F5", {"alt", "Ctrl", "hyper", "ctrl", "alt"}}, "Alt+Control+Alt+F5"},
      {{"x", {}}, "x"},
      // Only a single space is the space bar; every other key text passes unchanged.
      {{"  ", {"ctrl"}}, "Control+  "},
      {{"", {"ctrl"}}, "Control+"},
      {{"a+b", {}}, "a+b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_hotkey_modifiers(c.hotkey), c.text) << Json(c.hotkey).dump();
  }
}

}  // namespace
}  // namespace kendrivel::models
