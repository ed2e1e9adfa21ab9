/*
 * Trims a user's name and measures the trimmed text in characters rather than bytes.
 */
#include "persistence/user_names.h"

#include "util/text.h"

namespace kendrivel::persistence {

bool UserName::too_long() const { return utf8_length(trimmed) > kMaxUserNameLength; }

UserName read_user_name(std::string_view name) { return {trim_unicode_space(name)}; }

}  // namespace kendrivel::persistence
