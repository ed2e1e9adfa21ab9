#include "util/json_write.h"

#include <cstdint>
#include <utility>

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

template <typename Out>
void append_json_string(Out& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto append = [&out](std::string_view bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); };
  out.push_back('"');
  size_t plain = 0;  // the start of the bytes not yet copied
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (byte) {
      case '"':
        append("\\\"");
        break;
      case '\\':
        append("\\\\");
        break;
      case '\b':
        append("\\b");
        break;
      case '\f':
        append("\\f");
        break;
      case '\n':
        append("\\n");
        break;
      case '\r':
        append("\\r");
        break;
      case '\t':
        append("\\t");
        break;
      default: {
        const char escaped[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xf]};
        append(std::string_view(escaped, sizeof escaped));
      }
    }
  }
  append(text.substr(plain));
  out.push_back('"');
}

template void append_json_string<std::string>(std::string& out, std::string_view text);
template void append_json_string<WrittenText>(WrittenText& out, std::string_view text);

Json written_json(WrittenText text) { return Json::binary(std::move(text), kWrittenJsonSubtype); }

Json written_json(std::string_view text) { return written_json(WrittenText(text.begin(), text.end())); }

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
