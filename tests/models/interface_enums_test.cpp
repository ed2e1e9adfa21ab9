/*
 * Pins the JSON spelling of the wire enums by walking each one's name table, checking that a name
 * reads back to its value, and comparing the collected names with literal lists. A second test
 * holds the wording of refusals.
 */
#include "models/interface_enums.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kendrivel::models {
namespace {

// Turns indexes 0 to size - 1 into enumerators by cast, so the enumerators must run from zero
// without gaps, in the order of the name table.
template <WireEnum E>
std::vector<std::string> names_of() {
  std::vector<std::string> names;
  for (size_t i = 0; i < EnumNames<E>::names.size(); ++i) {
    auto value = static_cast<E>(i);
    names.emplace_back(enum_name(value));
    // Every name reads back as its own value, and only with its own casing.
    EXPECT_EQ(*read_json<E>(Json(names.back())), value);
    std::string upper = names.back();
    // Flipping bit 0x20 switches the case of an ASCII letter either way: `n` (0x6E) becomes `N`
    // (0x4E), and the `F` of `Filename` becomes `f`.
    upper[0] = static_cast<char>(upper[0] ^ 0x20);
    EXPECT_FALSE(read_json<E>(Json(upper))) << upper;
  }
  return names;
}

using Names = std::vector<std::string>;

TEST(InterfaceEnums, WireNamesInDeclarationOrder) {
  EXPECT_EQ(names_of<SortColumn>(), (Names{"name", "size", "modified_at", "color_label"}));
  EXPECT_EQ(names_of<SortDirection>(), (Names{"asc", "desc"}));
  EXPECT_EQ(names_of<ViewMode>(), (Names{"flat", "folder", "column", "grid"}));
  EXPECT_EQ(names_of<CloudProvider>(), (Names{"onedrive", "dropbox"}));
  EXPECT_EQ(names_of<ConflictResolution>(), (Names{"replace", "keep_both", "skip"}));
  EXPECT_EQ(names_of<DatePreset>(),
            (Names{"last7_days", "last14_days", "last30_days", "last_month", "last3_months",
                   "last6_months", "last_year", "this_month", "custom_range"}));
  EXPECT_EQ(names_of<QueryState>(), (Names{"valid", "empty", "incomplete", "malformed"}));
  EXPECT_EQ(names_of<MatchType>(), (Names{"Filename", "Content"}));
  EXPECT_EQ(names_of<SortOrder>(), (Names{"DateModified", "Name", "Size"}));
}

TEST(InterfaceEnums, RefusalsListTheAcceptedNames) {
  EXPECT_EQ(read_json<ConflictResolution>(Json("overwrite")).error().message(),
            "unknown variant `overwrite`, expected one of `replace`, `keep_both`, `skip`");
  EXPECT_EQ(read_json<CloudProvider>(Json("OneDrive")).error().message(),
            "unknown variant `OneDrive`, expected `onedrive` or `dropbox`");
  // An object with one key and a null value is read as that variant too.
  EXPECT_EQ(*read_json<CloudProvider>(Json{{"dropbox", nullptr}}), CloudProvider::kDropbox);
}

}  // namespace
}  // namespace kendrivel::models
