/*
 * Turns parsed JSON values into C++ values, or into an error whose text says what was found and
 * what was expected. The scalar readers check the kind of a value before taking it out, and the
 * integer ones share a template that also checks the range. Records are read by running one stored
 * callback per field, and each callback leads back to a reader for its member. Refusal texts are
 * put together by a few small helpers, so the wording of a value is the same wherever it is
 * refused. A separate recursive walk looks for strings that are not UTF-8.
 */
#include "util/json_read.h"

#include <cmath>
#include <limits>

namespace kendrivel {

namespace {

// Refusals quote what they found; a huge string is cut so that the message stays readable.
constexpr size_t kMaxQuotedBytes = 200;

// The string as a quoted, escaped literal: "a\"b\n".
std::string quote(std::string_view raw) {
  // The limit applies to the converted text before escaping, so a string full of escapes can still
  // give a longer literal.
  std::string text = lossy_utf8(raw);
  bool shortened = false;
  if (text.size() > kMaxQuotedBytes) {
    // text[cut] is the first byte dropped, so stepping back while it is a continuation byte keeps
    // a character from being split. With a three-byte character at 199 to 201, the cut moves from
    // 200 to 199 and the whole character goes.
    size_t cut = kMaxQuotedBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    shortened = true;
  }
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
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
      case '\0':
        out += "\\0";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  // The dots stand outside the closing quote, so they can't be taken for part of the string.
  out += shortened ? "\"..." : "\"";
  return out;
}

// Keeps a float recognisable as one: 5.0 formats as "5" and gets ".0" added, while "1.5" and
// "1e+30" stay as they are. NaN and the infinities must be handled first, or they would get ".0"
// too.
std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::optional<std::string> first_unwritable(const std::string& text) {
  auto bad = find_invalid_utf8(text);
  if (!bad) return std::nullopt;
  return fmt::format("invalid UTF-8 byte at index {}: 0x{:02X}", *bad,
                     static_cast<unsigned char>(text[*bad]));
}

// A value of the wrong kind, such as 1.0 or "1", is an invalid type; an integer outside the range
// of T is an invalid value. For uint32_t, 4294967295 is read and 4294967296 is refused.
template <typename T>
Result<T> read_integer(const Json& value, std::string_view expected) {
  // Must come before the signed test, because is_number_integer() is also true for unsigned
  // numbers, and those above the int64_t maximum would wrap in get<int64_t>().
  if (value.is_number_unsigned()) {
    auto number = value.get<uint64_t>();
    if (number > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
      return std::unexpected(invalid_value(value, expected));
    }
    return static_cast<T>(number);
  }
  if (value.is_number_integer()) {
    auto number = value.get<int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      // The sign is tested before the cast: -1 would become 18446744073709551615, which is not
      // above the uint64_t maximum and would pass.
      if (number < 0 || static_cast<uint64_t>(number) > std::numeric_limits<T>::max()) {
        return std::unexpected(invalid_value(value, expected));
      }
    } else {
      if (number < std::numeric_limits<T>::min() || number > std::numeric_limits<T>::max()) {
        return std::unexpected(invalid_value(value, expected));
      }
    }
    return static_cast<T>(number);
  }
  return std::unexpected(invalid_type(value, expected));
}

}  // namespace

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", format_float(value.get<double>()));
    case Json::value_t::string:
      return "string " + quote(value.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      return "discarded value";
  }
  return "value";
}

// For a value of the wrong kind; invalid_value is for a right kind with an unacceptable content,
// such as an integer out of range.
Error invalid_type(const Json& value, std::string_view expected) {
  return Error(fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected));
}

Error invalid_value(const Json& value, std::string_view expected) {
  return Error(fmt::format("invalid value: {}, expected {}", describe_json_value(value), expected));
}

Error invalid_length(size_t length, std::string_view expected) {
  return Error(fmt::format("invalid length {}, expected {}", length, expected));
}

Error missing_field(std::string_view key) { return Error(fmt::format("missing field `{}`", key)); }

Error unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
  std::string shown = quote(name);
  shown = shown.substr(1, shown.size() - 2);  // the name inside backquotes, escaped but unquoted
  std::string expected;
  if (variants.empty()) {
    expected = "there are no variants";
  } else if (variants.size() == 1) {
    expected = fmt::format("`{}`", variants[0]);
  } else if (variants.size() == 2) {
    expected = fmt::format("`{}` or `{}`", variants[0], variants[1]);
  } else {
    expected = "one of ";
    for (size_t i = 0; i < variants.size(); ++i) {
      if (i > 0) expected += ", ";
      expected += fmt::format("`{}`", variants[i]);
    }
  }
  return Error(fmt::format("unknown variant `{}`, expected {}", shown, expected));
}

// Depth first, stopping at the first bad string; a key is checked before the member it names. Each
// level of nesting takes one recursive call.
std::optional<std::string> unwritable_json_reason(const Json& value) {
  if (value.is_string()) return first_unwritable(value.get_ref<const std::string&>());
  if (value.is_array()) {
    for (const auto& element : value) {
      if (auto reason = unwritable_json_reason(element)) return reason;
    }
  } else if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (auto reason = first_unwritable(key)) return reason;
      if (auto reason = unwritable_json_reason(member)) return reason;
    }
  }
  return std::nullopt;
}

// Gives the position in `names`, which the caller casts to its enumerator, so the order of the
// names must match the enumeration.
Result<size_t> read_enum_index(const Json& value, std::span<const std::string_view> names) {
  auto find = [&](const std::string& name) -> Result<size_t> {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    return std::unexpected(unknown_variant(name, names));
  };
  if (value.is_string()) return find(value.get_ref<const std::string&>());
  if (value.is_object()) {
    // Also refuses the empty object, for which begin() below would have no member to give.
    if (value.size() != 1) {
      return std::unexpected(Error("invalid value: map, expected map with a single key"));
    }
    auto member = value.begin();
    // The name is looked up before the member is checked, so an unknown name with a non-null value
    // is reported as an unknown variant.
    auto index = find(member.key());
    if (!index) return index;
    if (!member.value().is_null()) return std::unexpected(invalid_type(member.value(), "unit"));
    return index;
  }
  return std::unexpected(invalid_type(value, "string or map"));
}

Result<std::string> JsonReader<std::string>::read(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  const auto& text = value.get_ref<const std::string&>();
  // Ill-formed text is refused, not repaired; the message gives the byte offset and leaves the
  // text out.
  if (auto bad = find_invalid_utf8(text)) {
    return std::unexpected(Error(fmt::format(
        "invalid value: string with ill-formed UTF-8 at byte {}, expected a string", *bad)));
  }
  return text;
}

Result<bool> JsonReader<bool>::read(const Json& value) {
  // No conversion takes place: 0, 1 and "true" are refused.
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Result<int64_t> JsonReader<int64_t>::read(const Json& value) {
  return read_integer<int64_t>(value, "i64");
}

Result<uint64_t> JsonReader<uint64_t>::read(const Json& value) {
  return read_integer<uint64_t>(value, "u64");
}

Result<int32_t> JsonReader<int32_t>::read(const Json& value) {
  return read_integer<int32_t>(value, "i32");
}

Result<uint32_t> JsonReader<uint32_t>::read(const Json& value) {
  return read_integer<uint32_t>(value, "u32");
}

Result<double> JsonReader<double>::read(const Json& value) {
  // Integers are accepted as well, so 5 reads as 5.0; beyond 2^53 they may be rounded.
  if (!value.is_number()) return std::unexpected(invalid_type(value, "f64"));
  return value.get<double>();
}

// Callbacks write straight to the caller's variables, so after a refusal the fields read before it
// already hold their new values.
Status RecordReader::read(const Json& value) const {
  if (value.is_object()) {
    std::vector<bool> seen(fields_.size(), false);
    for (const auto& [key, member] : value.items()) {
      for (size_t i = 0; i < fields_.size(); ++i) {
        // Only the first field declared with a key receives the member; a key that matches no
        // field is passed over.
        if (fields_[i].key != key) continue;
        seen[i] = true;
        if (auto read = fields_[i].read(member); !read) return read;
        break;
      }
    }
    for (size_t i = 0; i < fields_.size(); ++i) {
      // In an object, both defaulted and optional fields may be absent, and their variables are
      // left untouched.
      if (!seen[i] && fields_[i].presence == Presence::kRequired) {
        return std::unexpected(missing_field(fields_[i].key));
      }
    }
    return {};
  }
  if (value.is_array()) {
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (i < value.size()) {
        if (auto read = fields_[i].read(value[i]); !read) return read;
      } else if (fields_[i].presence != Presence::kDefaulted) {
        return std::unexpected(
            invalid_length(i, fmt::format("{} with {} element{}", expected_, fields_.size(),
                                          fields_.size() == 1 ? "" : "s")));
      }
    }
    // Checked last, so a wrong element is reported ahead of a surplus one.
    if (value.size() > fields_.size()) {
      return std::unexpected(invalid_length(value.size(), "fewer elements in array"));
    }
    return {};
  }
  return std::unexpected(invalid_type(value, expected_));
}

}  // namespace kendrivel
