// The replacement text of one XML entity reference, shared by the readers that see references
// themselves: the S3 replies (network/) and the text of office documents (preview/).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kendrivel {

// The name is the text between "&" and ";". A character reference ("#233", "#xE9") gives its
// character when it is a Unicode scalar value other than 0; the five predefined names give "<",
// ">", "&", "'" and "\""; anything else (nbsp, "#0", "#X41") gives none, never a zero byte.
std::optional<std::string> resolve_xml_entity(std::string_view name);

}  // namespace kendrivel
