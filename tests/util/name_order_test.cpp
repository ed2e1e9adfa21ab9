#include "util/name_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kendrivel {
namespace {

// The order in which the interface's collation (ICU, case and accents ignored) lists these
// names: space and punctuation, symbols, digits, then letters with their accented and
// two-letter forms (æ as "ae", ß as "ss"), then Greek, Cyrillic and the rest.
const std::vector<std::string> kCollationOrder = {
    " lead", "_z",     "-dash",    "~x",    "$5",    "10",     "9",       "a",     "a_b",
    "a-b",   "ab",     "Æsir",     "aesop", "B",     "éclair", "eclair2", "Émile", "ł",
    "m",     "Straße", "strasse2", "zeta",  "Ωmega", "ё",      "Ярослав", "日本"};

TEST(NameOrder, KeysOrderNamesAsTheInterfacesCollationDoes) {
  std::vector<std::string> names = kCollationOrder;
  std::reverse(names.begin(), names.end());
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return name_order_key(a) < name_order_key(b);
  });
  EXPECT_EQ(names, kCollationOrder);
}

TEST(NameOrder, CaseAccentsAndMarksAreIgnoredAndAPrefixComesFirst) {
  for (const auto& [a, b] : std::vector<std::pair<std::string, std::string>>{
           {"Émile", "emile"},
           {"STRASSE", "straße"},
           {"e\xCC\x81mile", "emile"},  // a decomposed accent
           {"ΑΘΗΝΑ", "αθηνα"},
           {"Ярослав", "ярослав"}}) {
    EXPECT_EQ(name_order_key(a), name_order_key(b)) << a << " " << b;
  }
  EXPECT_LT(name_order_key("file"), name_order_key("file.txt"));
  EXPECT_LT(name_order_key(""), name_order_key(" "));
  // Bytes that are not UTF-8 still get a key of their own, after the letters.
  EXPECT_LT(name_order_key("z"), name_order_key("\xFF"));
}

}  // namespace
}  // namespace kendrivel
