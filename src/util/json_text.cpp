#include "util/json_text.h"

#include <algorithm>
#include <variant>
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
  // Where a value stands in its parent: the member's key, or the element's index.
  using Step = std::variant<std::string, size_t>;
  // Each container still open, innermost last.
  struct OpenContainer {
    bool object;
    std::vector<Step> path;
    std::set<std::string> seen{};
    std::set<std::string> repeated{};
    std::string key{};      // of the member being read, in an object
    size_t next_index = 0;  // of the next element, in an array
  };
  // The repeated keys of each object, by its path, in the order the objects ended. Objects move
  // while their parents grow (an ordered object copies its members when it reallocates), so
  // they are found by path once the value is complete.
  std::vector<std::pair<std::vector<Step>, std::set<std::string>>> ended_objects;
  std::vector<OpenContainer> open;
  bool value_complete = false;
  auto path_of_next = [&]() {
    std::vector<Step> path;
    if (open.empty()) return path;
    OpenContainer& parent = open.back();
    path = parent.path;
    if (parent.object) {
      path.emplace_back(parent.key);
    } else {
      path.emplace_back(parent.next_index++);
    }
    return path;
  };
  auto track = [&](int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        open.push_back({.object = event == Json::parse_event_t::object_start,
                        .path = path_of_next()});
        break;
      case Json::parse_event_t::key: {
        OpenContainer& object = open.back();
        object.key = parsed.get_ref<const std::string&>();
        if (!object.seen.insert(object.key).second) object.repeated.insert(object.key);
        break;
      }
      case Json::parse_event_t::object_end:
        ended_objects.emplace_back(std::move(open.back().path), std::move(open.back().repeated));
        open.pop_back();
        if (depth == 0) value_complete = true;
        break;
      case Json::parse_event_t::array_end:
        open.pop_back();
        if (depth == 0) value_complete = true;
        break;
      case Json::parse_event_t::value:
        if (!open.empty() && !open.back().object) ++open.back().next_index;
        if (depth == 0) value_complete = true;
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
  // A later object at a path replaces an earlier one there (the value of a repeated key).
  // An object inside a replaced value has no path any more.
  auto find = [&](const std::vector<Step>& path) -> const Json* {
    const Json* value = &document.value_;
    for (const Step& step : path) {
      if (const auto* key = std::get_if<std::string>(&step)) {
        if (!value->is_object()) return nullptr;
        auto member = value->find(*key);
        if (member == value->end()) return nullptr;
        value = &*member;
      } else {
        const size_t index = std::get<size_t>(step);
        if (!value->is_array() || index >= value->size()) return nullptr;
        value = &(*value)[index];
      }
    }
    return value->is_object() ? value : nullptr;
  };
  for (auto& [path, repeated] : ended_objects) {
    const Json* object = find(path);
    if (object == nullptr) continue;
    const void* storage = object->get_ptr<const Json::object_t*>();
    if (repeated.empty()) {
      document.repeated_.erase(storage);
    } else {
      document.repeated_[storage] = std::move(repeated);
    }
  }
  return document;
}

Error duplicate_field(std::string_view key) {
  return Error(fmt::format("duplicate field `{}`", key));
}

}  // namespace kendrivel
