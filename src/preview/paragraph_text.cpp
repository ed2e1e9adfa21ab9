/*
 * Turns XML events into paragraphs trimmed at both ends, of which only a limited start is held
 * while the full length is still measured. ParagraphScanner feeds the text of "t" elements to one
 * TrimmedText, passes it on at the end of each "p", and then clears it for the next. The room is
 * asked for after the paragraph has been passed on, so the receiver's answer already takes it into
 * account.
 */
#include "preview/paragraph_text.h"

#include <algorithm>
#include <cstring>

#include "util/text.h"
#include "util/utf8.h"

namespace kendrivel::preview {

namespace {

bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// Where the run of ASCII that starts at `i` ends, eight bytes at a time.
size_t ascii_run_end(std::string_view text, size_t i) {
  uint64_t word;
  while (text.size() - i >= sizeof word) {
    std::memcpy(&word, text.data() + i, sizeof word);
    if (word & 0x8080808080808080) break;
    i += sizeof word;
  }
  while (i < text.size() && is_ascii(text[i])) ++i;
  return i;
}

}  // namespace

void TrimmedText::append(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (full_ && length_ > 0 && is_ascii(text[i])) {
      // Nothing more is held, so a run of ASCII only moves the lengths: a huge paragraph is
      // counted at memory speed rather than character by character.
      const size_t run_end = ascii_run_end(text, i);
      // Looks back for the last character that is not white space: with `length_` at 10, the run
      // "ab  " sets `last_end_` to 12 and `length_` to 14.
      for (size_t end = run_end; end > i; --end) {
        if (!is_white_space(static_cast<unsigned char>(text[end - 1]))) {
          last_end_ = length_ + (end - i);
          break;
        }
      }
      length_ += run_end - i;
      i = run_end;
      continue;
    }
    const Utf8Char c = decode_utf8_char(text, i);
    const bool space = c.valid && is_white_space(c.code_point);
    // Leading white space is neither held nor counted, as `length_` stays 0 until something else
    // appears.
    if (!space || length_ > 0) {
      // A character is held whole or not at all, and `full_` keeps later, shorter ones from
      // closing the gap. With `keep_` at 4, "abcé" holds "abc".
      if (!full_ && kept_.size() + c.length <= keep_) {
        kept_.append(text.substr(i, c.length));
      } else {
        full_ = true;
      }
      length_ += c.length;
      if (!space) last_end_ = length_;
    }
    i += c.length;
  }
}

void TrimmedText::clear(size_t keep) {
  kept_.clear();
  keep_ = keep;
  full_ = false;
  length_ = 0;
  last_end_ = 0;
}

// Cuts trailing white space only when asked, since more text may follow it: "ab  " gives "ab".
std::string_view TrimmedText::kept() const {
  return std::string_view(kept_).substr(
      0, static_cast<size_t>(std::min<uint64_t>(kept_.size(), last_end_)));
}

ParagraphScanner::ParagraphScanner(std::function<size_t()> room,
                                   std::function<void(const TrimmedText&)> paragraph)
    : room_(std::move(room)), paragraph_(std::move(paragraph)) {
  // Calls `room_` during construction, so whatever it refers to must already exist.
  current_.clear(room_());
}

void ParagraphScanner::start(const XmlTag& tag) {
  if (!tag.empty && tag.local_name == "t") capturing_ = true;
}

void ParagraphScanner::end(std::string_view local_name, std::string_view) {
  if (local_name == "t") {
    capturing_ = false;
  } else if (local_name == "p") {
    end_paragraph();
  }
}

void ParagraphScanner::text(std::string_view text) {
  if (capturing_) current_.append(text);
}

void ParagraphScanner::entity(std::string_view name) {
  if (!capturing_) return;
  if (auto text = resolve_xml_entity(name)) current_.append(*text);
}

// Passes on a last paragraph whose end tag never came.
void ParagraphScanner::finish() { end_paragraph(); }

void ParagraphScanner::end_paragraph() {
  if (!current_.empty()) paragraph_(current_);
  current_.clear(room_());
}

std::vector<std::string> collect_xml_paragraphs(std::string_view xml) {
  std::vector<std::string> paragraphs;
  // With unlimited room, kept() is the whole trimmed paragraph.
  ParagraphScanner scanner([] { return SIZE_MAX; },
                           [&](const TrimmedText& text) { paragraphs.emplace_back(text.kept()); });
  parse_xml(xml, scanner);
  scanner.finish();
  return paragraphs;
}

}  // namespace kendrivel::preview
