// The order in which the views show names: letter case and accents ignored, space and
// punctuation first, then symbols, digits and letters, as the interface's collation compares
// them. The catalogue picks a long folder's first page in this order, so that the rows the view
// draws from it stay where they are when the rest of the folder comes.
#pragma once

#include <string>
#include <string_view>

namespace kendrivel {

// A byte string whose byte-wise order is that order: equal for names the collation holds equal
// ("Émile" and "emile"), a name before every longer name it begins. Latin, Greek and Cyrillic
// letters, digits, punctuation and common symbols follow the collation (table made by
// scripts/name_order_table.mjs); any other character comes after them, by its lower-case code
// point; bytes that are not UTF-8 count as U+FFFD.
std::string name_order_key(std::string_view name);
// The same key in place of `key`'s text, whose buffer a caller ordering many names keeps.
void assign_name_order_key(std::string& key, std::string_view name);

}  // namespace kendrivel
