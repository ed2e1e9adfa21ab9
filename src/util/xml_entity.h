// What the XML readers of the S3 replies (network/) and of office documents (preview/) share:
// the nesting they accept, and the replacement text of an entity reference they see themselves.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kendrivel {

// No XML that Kendrivel reads from outside (server replies, office documents) nests deeper:
// every reader refuses the element below this depth itself, whatever its library allows.
inline constexpr int kMaxXmlDepth = 256;

// The name is the text between "&" and ";". A character reference ("#233", "#xE9") gives its
// character when it is a Unicode scalar value other than 0; the five predefined names give "<",
// ">", "&", "'" and "\""; anything else (nbsp, "#0", "#X41") gives none, never a zero byte.
std::optional<std::string> resolve_xml_entity(std::string_view name);

}  // namespace kendrivel
