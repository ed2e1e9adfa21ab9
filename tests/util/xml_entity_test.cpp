/*
 * Tests resolve_xml_entity, which turns the name of an XML entity or character reference into
 * UTF-8 text, or gives an empty optional when it cannot.
 */
#include "util/xml_entity.h"

#include <gtest/gtest.h>

namespace kendrivel {
namespace {

TEST(XmlEntity, ResolvesCharactersAndPredefinedNamesButNeverAZeroByte) {
  struct Case {
    // The name comes without its ampersand and semicolon.
    std::string_view name;
    std::optional<std::string> text;
  };
  // Decimal 65 and hexadecimal 41 are both A. Zero is refused however many digits spell it, as are
  // the surrogate D800 and 110000, one past the last code point. The x must be small, a sign is
  // not a digit, and names are case-sensitive; nbsp belongs to HTML, not to XML's predefined five.
  for (const Case& c : std::initializer_list<Case>{{"amp", "&"},
                                                    {"quot", "\""},
                                                    {"#65", "A"},
                                                    {"#x41", "A"},
                                                    {"#xE9", "\u00e9"},
                                                    {"#x1F600", "\U0001F600"},
                                                    {"#0", std::nullopt},
                                                    {"#x0", std::nullopt},
                                                    {"#x00000000", std::nullopt},
                                                    {"#xD800", std::nullopt},
                                                    {"#x110000", std::nullopt},
                                                    {"#X41", std::nullopt},
                                                    {"#+65", std::nullopt},
                                                    {"nbsp", std::nullopt},
                                                    {"AMP", std::nullopt}}) {
    EXPECT_EQ(resolve_xml_entity(c.name), c.text) << c.name;
  }
}

}  // namespace
}  // namespace kendrivel
