#include "util/json_write.h"

#include <cstdint>

namespace kendrivel {

namespace {

// Marks a binary value as JSON text; no other binary value is ever made.
constexpr std::uint64_t kWrittenJsonSubtype = 0x4a53;

std::string_view written_text(const Json& value) {
  const auto& bytes = value.get_binary();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Whether an object holds written text in a member, at any depth; arrays are not looked into,
// as written text is only ever a member of an answer's object.
bool holds_written_json(const Json& value) {
  if (is_written_json(value)) return true;
  if (!value.is_object()) return false;
  for (const auto& [key, member] : value.items()) {
    if (holds_written_json(member)) return true;
  }
  return false;
}

// The bytes of the written text the value holds: the answer's text is at least that long.
size_t written_size(const Json& value) {
  if (is_written_json(value)) return value.get_binary().size();
  if (!value.is_object()) return 0;
  size_t size = 0;
  for (const auto& [key, member] : value.items()) size += written_size(member);
  return size;
}

std::string dumped(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void write(const Json& value, std::string& out) {
  if (is_written_json(value)) {
    out += written_text(value);
    return;
  }
  if (!holds_written_json(value)) {
    out += dumped(value);
    return;
  }
  out += '{';
  bool first = true;
  for (const auto& [key, member] : value.items()) {
    if (!first) out += ',';
    first = false;
    out += dumped(Json(key));
    out += ':';
    write(member, out);
  }
  out += '}';
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t plain = 0;  // the start of the bytes not yet copied
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out.append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xf];
    }
  }
  out.append(text.substr(plain));
  out += '"';
}

Json written_json(std::string text) {
  return Json::binary(Json::binary_t::container_type(text.begin(), text.end()),
                      kWrittenJsonSubtype);
}

bool is_written_json(const Json& value) {
  return value.is_binary() && value.get_binary().has_subtype() &&
         value.get_binary().subtype() == kWrittenJsonSubtype;
}

std::string json_text(const Json& value) {
  std::string out;
  // A whole folder's text is copied once, not again each time the answer outgrows its buffer.
  if (const size_t written = written_size(value); written > 0) out.reserve(written + 4096);
  write(value, out);
  return out;
}

Json with_written_json_read(Json value) {
  if (is_written_json(value)) return Json::parse(written_text(value));
  if (value.is_object()) {
    for (auto& [key, member] : value.items()) member = with_written_json_read(std::move(member));
  }
  return value;
}

}  // namespace kendrivel
