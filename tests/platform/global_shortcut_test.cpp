/*
 * Tables of shortcut texts check what parse_shortcut makes of them. A text is split at its plus
 * signs into modifiers, which add up to a mask, and one key, which becomes an xkbcommon keysym. A
 * text that does not fit this shape gives an error whose message is compared word for word, so
 * rewording a message means changing the second table too.
 */
#include "platform/global_shortcut.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

namespace kendrivel::platform {
namespace {

TEST(ParseShortcut, ModifiersThenOneKey) {
  struct Case {
    const char* text;
    Shortcut shortcut;
  };
  // Names match whatever their case, and K and k both give the lower-case keysym.
  // CmdOrCtrl+Control names the same modifier twice and sets it once. Print alone has the mask 0.
  const Case cases[] = {
      {"Control+Alt+Space", {kControl | kAlt, XKB_KEY_space}},
      {"ctrl+ALT+space", {kControl | kAlt, XKB_KEY_space}},
      {"Shift+Super+Enter", {kShift | kSuper, XKB_KEY_Return}},
      {"Meta+Option+Escape", {kSuper | kAlt, XKB_KEY_Escape}},
      {"CommandOrControl+PageUp", {kControl, XKB_KEY_Prior}},
      {"CmdOrCtrl+Control+Plus", {kControl, XKB_KEY_plus}},
      {"Command+ArrowLeft", {kSuper, XKB_KEY_Left}},
      {"Alt+F1", {kAlt, XKB_KEY_F1}},
      {"Alt+F24", {kAlt, XKB_KEY_F24}},
      {"Control+K", {kControl, XKB_KEY_k}},
      {"Control+k", {kControl, XKB_KEY_k}},
      {"Control+7", {kControl, XKB_KEY_7}},
      {"Control+/", {kControl, XKB_KEY_slash}},
      {"Print", {0, XKB_KEY_Print}},
      {"Shift+KP_1", {kShift, XKB_KEY_KP_1}},
      {"Control+aGrave", {kControl, XKB_KEY_agrave}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_shortcut(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message();
    EXPECT_EQ(*parsed, c.shortcut) << c.text;
  }
}

TEST(ParseShortcut, RefusalsSayWhy) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Control+ splits into Control and an empty part, so the empty part is reported and not the lack
  // of a key. A blank part is not trimmed: it is quoted as an unknown name.
  const Case cases[] = {
      {"", "the shortcut has an empty part"},
      {"Control++Space", "the shortcut has an empty part"},
      {"Control+", "the shortcut has an empty part"},
      {"Control+Alt", "the shortcut has no key besides its modifiers"},
      {"Space+Control", "modifiers must come first and only one key may follow them"},
      {"Control+A+B", "modifiers must come first and only one key may follow them"},
      {"Control+NoSuchKey", "unknown key or modifier 'NoSuchKey'"},
      {"Hyper+Space", "unknown key or modifier 'Hyper'"},
      {"Control+ ", "unknown key or modifier ' '"},
      {"Control+\xc3\xa9", "unknown key or modifier '\xc3\xa9'"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_shortcut(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().message(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace kendrivel::platform
