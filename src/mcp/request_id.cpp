/*
 * Runs the bytes of a message through a small state machine kept in the members, so that a call
 * may end in the middle of a key or an escape. Strings and nested values are consumed first, and
 * what is left at the outermost level drives the phases from key to value and on to the next key.
 * A key or id is captured as raw JSON text and parsed once it ends, and a repeated id replaces the
 * earlier one.
 */
#include "mcp/request_id.h"

namespace kendrivel::mcp {
namespace {

// Longer than any key worth reading or any id a client makes; a longer one is no id of ours.
constexpr size_t kMaxCaptureBytes = 4096;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

void RequestIdScanner::feed(std::string_view bytes) {
  for (const char c : bytes) {
    if (phase_ == Phase::kDone) return;
    take(c);
  }
}

nlohmann::json RequestIdScanner::id() const { return id_; }

void RequestIdScanner::take(char c) {
  if (capturing_) {
    if (capture_.size() < kMaxCaptureBytes) {
      capture_.push_back(c);
    } else {
      capture_.clear();
      capturing_ = false;  // the end of the key or value reads it as no id
    }
  }
  if (in_string_) {
    if (escaped_) {
      escaped_ = false;
    } else if (c == '\\') {
      escaped_ = true;
    } else if (c == '"') {
      in_string_ = false;
      end_of_string();
    }
    return;
  }
  // Strings are handled above, so a bracket inside one never changes the depth.
  if (depth_ > 1) {
    if (c == '"') {
      in_string_ = true;
    } else if (c == '{' || c == '[') {
      ++depth_;
    } else if (c == '}' || c == ']') {
      if (--depth_ == 1) phase_ = Phase::kAfterValue;
    }
    return;
  }
  if (phase_ == Phase::kScalar) {
    if (!is_space(c) && c != ',' && c != '}') return;
    if (capturing_) capture_.pop_back();  // the byte that ended it
    // There is no return here because the ending byte still has to be handled: in {"id":7,"a":1}
    // the first comma completes the 7 and then, as kAfterValue, leads to the next key.
    end_of_scalar();
  }
  if (is_space(c)) return;
  switch (phase_) {
    case Phase::kStart:
      if (c != '{') {
        phase_ = Phase::kDone;
        return;
      }
      depth_ = 1;
      phase_ = Phase::kKey;
      return;
    case Phase::kKey:
      if (c == '"') {
        in_string_ = true;
        capturing_ = true;
        capture_ = "\"";
        key_is_id_ = true;  // until the key is read
        return;
      }
      phase_ = Phase::kDone;  // "}" or text that is no object
      return;
    case Phase::kColon:
      phase_ = c == ':' ? Phase::kValue : Phase::kDone;
      return;
    case Phase::kValue:
      if (c == '{' || c == '[') {
        // An object or array is no id, and it also wipes one found earlier.
        if (key_is_id_) id_ = nullptr;
        ++depth_;
        return;
      }
      if (c == '"') {
        in_string_ = true;
      } else {
        phase_ = Phase::kScalar;
      }
      if (key_is_id_) {
        capturing_ = true;
        capture_.assign(1, c);
      }
      return;
    case Phase::kAfterValue:
      phase_ = c == ',' ? Phase::kKey : Phase::kDone;
      return;
    case Phase::kScalar:
    case Phase::kDone:
      return;
  }
}

void RequestIdScanner::end_of_string() {
  if (depth_ != 1) return;
  const bool captured = capturing_;
  capturing_ = false;
  if (phase_ == Phase::kKey) {
    auto key = parse_json<nlohmann::json>(capture_);
    key_is_id_ = captured && key && key->is_string() && *key == "id";
    phase_ = Phase::kColon;
    return;
  }
  if (key_is_id_) {
    auto value = parse_json<nlohmann::json>(capture_);
    id_ = captured && value ? std::move(*value) : nullptr;
  }
  phase_ = Phase::kAfterValue;
}

void RequestIdScanner::end_of_scalar() {
  phase_ = Phase::kAfterValue;
  if (!key_is_id_) return;
  const bool captured = capturing_;
  capturing_ = false;
  auto value = parse_json<nlohmann::json>(capture_);
  // 7 is kept, while 1.5, true and null all give null.
  id_ = captured && value && value->is_number_integer() ? std::move(*value) : nullptr;
}

}  // namespace kendrivel::mcp
