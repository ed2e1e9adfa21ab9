#include "util/json_text.h"

#include <algorithm>
#include <vector>

namespace kendrivel {

namespace {

// "line L column C" of a 0-based byte position.
std::string position_text(std::string_view text, size_t byte) {
  byte = std::min(byte, text.size());
  const std::string_view before = text.substr(0, byte);
  const size_t line = std::count(before.begin(), before.end(), '\n') + 1;
  const size_t line_start = before.rfind('\n');
  const size_t column = line_start == std::string_view::npos ? byte + 1 : byte - line_start;
  return fmt::format("line {} column {}", line, column);
}

// nlohmann's message without its "[json.exception.parse_error.101] " tag.
std::string parse_error_text(const Json::parse_error& error) {
  std::string_view what = error.what();
  if (auto tag_end = what.find("] ");
      what.starts_with("[json.exception.") && tag_end != std::string_view::npos) {
    what.remove_prefix(tag_end + 2);
  }
  return std::string(what);
}

}  // namespace

std::optional<std::string_view> JsonDocument::repeated_key(
    const Json& object, std::span<const std::string_view> keys) const {
  if (!object.is_object()) return std::nullopt;
  auto found = repeated_.find(object.get_ptr<const Json::object_t*>());
  if (found == repeated_.end()) return std::nullopt;
  for (std::string_view key : keys) {
    if (found->second.contains(std::string(key))) return key;
  }
  return std::nullopt;
}

Result<JsonDocument> parse_json_text(std::string_view text) {
  JsonDocument document;
  // The keys of each object still open, innermost last.
  struct OpenObject {
    std::set<std::string> seen;
    std::set<std::string> repeated;
  };
  std::vector<OpenObject> open_objects;
  bool value_complete = false;
  auto track = [&](int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::key: {
        OpenObject& object = open_objects.back();
        const auto& key = parsed.get_ref<const std::string&>();
        if (!object.seen.insert(key).second) object.repeated.insert(key);
        break;
      }
      case Json::parse_event_t::object_end: {
        std::set<std::string> repeated = std::move(open_objects.back().repeated);
        open_objects.pop_back();
        const void* storage = parsed.get_ptr<const Json::object_t*>();
        // An earlier object whose storage lay here was dropped (a repeated key's first value).
        if (repeated.empty()) {
          document.repeated_.erase(storage);
        } else {
          document.repeated_[storage] = std::move(repeated);
        }
        if (depth == 0) value_complete = true;
        break;
      }
      case Json::parse_event_t::array_end:
      case Json::parse_event_t::value:
        if (depth == 0) value_complete = true;
        break;
      case Json::parse_event_t::array_start:
        break;
    }
    return true;
  };
  try {
    document.value_ = Json::parse(text.begin(), text.end(), track);
  } catch (const Json::parse_error& error) {
    if (value_complete) {
      return fail("trailing characters at {}", position_text(text, error.byte - 1));
    }
    return fail(parse_error_text(error));
  }
  return document;
}

Error duplicate_field(std::string_view key) {
  return Error(fmt::format("duplicate field `{}`", key));
}

}  // namespace kendrivel
