#include "util/json_text.h"

#include <algorithm>
#include <variant>
#include <vector>

#include "util/expected_macros.h"

namespace kendrivel {

namespace {

// nlohmann's message without its "[json.exception.parse_error.101] " tag.
std::string parse_error_text(const nlohmann::detail::exception& error) {
  std::string_view what = error.what();
  if (auto tag_end = what.find("] ");
      what.starts_with("[json.exception.") && tag_end != std::string_view::npos) {
    what.remove_prefix(tag_end + 2);
  }
  return std::string(what);
}

// The reader's message with its place after it: nlohmann's "parse error at line 1, column 6: "
// gives way to " at line 1 column 6" of the byte where it stopped (its count of bytes read, the
// last of them the one it refused).
std::string syntax_error_text(std::string_view text, const Json::parse_error& error) {
  std::string message = parse_error_text(error);
  if (message.starts_with("parse error")) {
    if (auto cause = message.find(": "); cause != std::string::npos) message.erase(0, cause + 2);
  }
  return fmt::format("{} at {}", message,
                     json_text_position(text, error.byte == 0 ? 0 : error.byte - 1));
}

// Walks well-formed JSON text beside the value parsed from it, pairing each value of the text
// with the node it became; a value that a later repeated key replaced pairs with the node of
// the last one, which the walk reaches after it, so the last pairing is the one kept.
class NodeEndFinder {
 public:
  NodeEndFinder(std::string_view text, const Json& target, std::optional<std::string_view> key)
      : text_(text), target_(&target), key_(key) {}

  std::optional<size_t> find(const Json& root) {
    value(&root);
    return found_;
  }

 private:
  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  void skip_white_space() {
    while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r') ++at_;
  }
  void skip_string() {
    ++at_;
    while (at_ < text_.size() && text_[at_] != '"') at_ += text_[at_] == '\\' ? 2 : 1;
    ++at_;
  }
  // The key that the string from `start` to the walk's place spells.
  std::string key_at(size_t start) const {
    const std::string_view quoted = text_.substr(start, at_ - start);
    if (quoted.find('\\') == std::string_view::npos) {
      return std::string(quoted.substr(1, quoted.size() - 2));
    }
    return Json::parse(quoted).get<std::string>();
  }

  void value(const Json* node) {
    skip_white_space();
    switch (peek()) {
      case '{':
        object(node);
        break;
      case '[':
        array(node);
        break;
      case '"':
        skip_string();
        break;
      default:
        while (at_ < text_.size() &&
               std::string_view(",]} \t\n\r").find(peek()) == std::string_view::npos) {
          ++at_;
        }
    }
    if (node == target_ && !key_) found_ = at_ - 1;
  }

  void object(const Json* node) {
    ++at_;
    skip_white_space();
    if (peek() == '}') {
      ++at_;
      return;
    }
    const bool looking = node == target_ && key_.has_value();
    size_t occurrences = 0;
    while (at_ < text_.size()) {
      skip_white_space();
      const size_t start = at_;
      skip_string();
      const std::string key = key_at(start);
      if (looking && key == *key_ && ++occurrences == 2) found_ = at_ - 1;
      skip_white_space();
      ++at_;  // the colon
      const Json* member = nullptr;
      if (node != nullptr && node->is_object()) {
        if (auto found = node->find(key); found != node->end()) member = &*found;
      }
      value(member);
      skip_white_space();
      const char next = peek();
      ++at_;
      if (next != ',') break;
    }
  }

  void array(const Json* node) {
    ++at_;
    skip_white_space();
    if (peek() == ']') {
      ++at_;
      return;
    }
    for (size_t index = 0; at_ < text_.size(); ++index) {
      const bool held = node != nullptr && node->is_array() && index < node->size();
      value(held ? &(*node)[index] : nullptr);
      skip_white_space();
      const char next = peek();
      ++at_;
      if (next != ',') break;
    }
  }

  std::string_view text_;
  const Json* target_;
  std::optional<std::string_view> key_;
  size_t at_ = 0;
  std::optional<size_t> found_;
};

std::string too_deep_text(std::string_view text, size_t byte) {
  return fmt::format("nesting deeper than {} levels at {}", kMaxJsonDepth,
                     json_text_position(text, byte));
}

// Builds the value as the plain parser does, and stops at the first container that would open
// below kMaxJsonDepth, before anything of it is built.
template <typename Value>
class DepthLimitedBuilder {
 public:
  explicit DepthLimitedBuilder(Value& root) : dom_(root) {}

  bool too_deep() const { return too_deep_; }
  bool value_complete() const { return complete_; }

  bool null() { return scalar(dom_.null()); }
  bool boolean(bool value) { return scalar(dom_.boolean(value)); }
  bool number_integer(typename Value::number_integer_t value) {
    return scalar(dom_.number_integer(value));
  }
  bool number_unsigned(typename Value::number_unsigned_t value) {
    return scalar(dom_.number_unsigned(value));
  }
  bool number_float(typename Value::number_float_t value, const typename Value::string_t& text) {
    return scalar(dom_.number_float(value, text));
  }
  bool string(typename Value::string_t& value) { return scalar(dom_.string(value)); }
  bool binary(typename Value::binary_t& value) { return scalar(dom_.binary(value)); }
  bool start_object(std::size_t size) { return opened() && dom_.start_object(size); }
  bool key(typename Value::string_t& key) { return dom_.key(key); }
  bool end_object() { return closed(dom_.end_object()); }
  bool start_array(std::size_t size) { return opened() && dom_.start_array(size); }
  bool end_array() { return closed(dom_.end_array()); }
  template <typename Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    return dom_.parse_error(position, token, error);
  }

 protected:
  bool opened() {
    if (depth_ == kMaxJsonDepth) {
      too_deep_ = true;
      return false;
    }
    ++depth_;
    return true;
  }
  bool scalar(bool accepted) {
    if (depth_ == 0) complete_ = true;
    return accepted;
  }
  bool closed(bool accepted) {
    if (--depth_ == 0) complete_ = true;
    return accepted;
  }

  nlohmann::detail::json_sax_dom_parser<Value> dom_;

 private:
  size_t depth_ = 0;
  bool complete_ = false;
  bool too_deep_ = false;
};

// The byte offset the SAX reader had reached when a handler stopped it: the reader does not
// say, so the scan finds the opening bracket of level kMaxJsonDepth + 1 itself.
size_t offset_of_too_deep(std::string_view text) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return i;
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
    }
  }
  return text.size();
}

// Builds the value as the plain parser does, noting only whether some object repeated a key:
// almost no text does, and only one that does needs the costlier parse that finds where each
// such object ended up. Past kMaxScannedKeys members an object counts as repeating, so the scan
// of its keys stays short.
class RepeatCheckingBuilder : public DepthLimitedBuilder<Json> {
 public:
  explicit RepeatCheckingBuilder(Json& root) : DepthLimitedBuilder<Json>(root) {}

  bool saw_repeat() const { return saw_repeat_; }

  bool start_object(std::size_t size) {
    if (!opened()) return false;
    object_starts_.push_back(keys_.size());
    return dom_.start_object(size);
  }
  bool key(Json::string_t& key) {
    const size_t first = object_starts_.back();
    if (keys_.size() - first >= kMaxScannedKeys ||
        std::find(keys_.begin() + static_cast<std::ptrdiff_t>(first), keys_.end(), key) !=
            keys_.end()) {
      saw_repeat_ = true;
    }
    keys_.push_back(key);
    return dom_.key(key);
  }
  bool end_object() {
    keys_.resize(object_starts_.back());
    object_starts_.pop_back();
    return closed(dom_.end_object());
  }

 private:
  static constexpr size_t kMaxScannedKeys = 64;

  bool saw_repeat_ = false;
  // The keys of every open object, innermost last, and where each object's keys begin.
  std::vector<std::string> keys_;
  std::vector<size_t> object_starts_;
};

using RepeatedKeys = std::map<const void*, std::set<std::string>>;

// The parse that finds every object holding a repeated key, wherever it ends up.
Status parse_tracking_repeats(std::string_view text, Json& root, RepeatedKeys& repeated_keys) {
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
        open.push_back(
            {.object = event == Json::parse_event_t::object_start, .path = path_of_next()});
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
    root = Json::parse(text.begin(), text.end(), track);
  } catch (const Json::parse_error& error) {
    if (value_complete) {
      return fail("trailing characters at {}", json_text_position(text, error.byte - 1));
    }
    return fail(parse_error_text(error));
  } catch (const Json::out_of_range& error) {
    return fail(parse_error_text(error));
  }
  // A later object at a path replaces an earlier one there (the value of a repeated key).
  // An object inside a replaced value has no path any more.
  auto find = [&](const std::vector<Step>& path) -> const Json* {
    const Json* value = &root;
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
      repeated_keys.erase(storage);
    } else {
      repeated_keys[storage] = std::move(repeated);
    }
  }
  return {};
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

std::string json_text_position(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const size_t line = std::count(before.begin(), before.end(), '\n') + 1;
  const size_t line_start = before.rfind('\n');
  const size_t column = line_start == std::string_view::npos ? offset + 1 : offset - line_start;
  return fmt::format("line {} column {}", line, column);
}

size_t json_node_end(std::string_view text, const JsonDocument& document, const Json& node,
                     std::optional<std::string_view> repeated_key) {
  return NodeEndFinder(text, node, repeated_key).find(document.value()).value_or(text.size());
}

Result<JsonDocument> parse_json_text(std::string_view text, SyntaxErrorPlace place) {
  JsonDocument document;
  RepeatCheckingBuilder builder(document.value_);
  try {
    Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const Json::parse_error& error) {
    if (builder.value_complete()) {
      return fail("trailing characters at {}", json_text_position(text, error.byte - 1));
    }
    if (place == SyntaxErrorPlace::kTrailingLineColumn) return fail(syntax_error_text(text, error));
    return fail(parse_error_text(error));
  } catch (const Json::out_of_range& error) {
    // A number beyond a double's range ("1e400"): nlohmann refuses it with an exception of its
    // own kind, which would otherwise end the process.
    return fail(parse_error_text(error));
  }
  if (builder.too_deep()) {
    return fail(ErrorCode::kInvalidArgument, too_deep_text(text, offset_of_too_deep(text)));
  }
  if (builder.saw_repeat()) {
    RETURN_IF_ERROR(parse_tracking_repeats(text, document.value_, document.repeated_));
  }
  return document;
}

template <typename Value>
Result<Value> parse_json(std::string_view text) {
  Value value;
  DepthLimitedBuilder<Value> builder(value);
  try {
    Value::sax_parse(text.begin(), text.end(), &builder);
  } catch (const typename Value::parse_error& error) {
    if (builder.value_complete()) {
      return fail(ErrorCode::kInvalidArgument, "trailing characters at {}",
                  json_text_position(text, error.byte - 1));
    }
    return fail(ErrorCode::kInvalidArgument, parse_error_text(error));
  } catch (const typename Value::out_of_range& error) {
    return fail(ErrorCode::kInvalidArgument, parse_error_text(error));
  }
  if (builder.too_deep()) {
    return fail(ErrorCode::kInvalidArgument, too_deep_text(text, offset_of_too_deep(text)));
  }
  return value;
}

template Result<Json> parse_json<Json>(std::string_view text);
template Result<nlohmann::json> parse_json<nlohmann::json>(std::string_view text);

Error duplicate_field(std::string_view key) {
  return Error(fmt::format("duplicate field `{}`", key));
}

}  // namespace kendrivel
