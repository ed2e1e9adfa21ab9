#include "preview/paragraph_text.h"

#include <algorithm>

#include "util/text.h"
#include "util/utf8.h"

namespace kendrivel::preview {

void TrimmedText::append(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8_char(text, i);
    const bool space = c.valid && is_white_space(c.code_point);
    if (!space || length_ > 0) {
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

std::string_view TrimmedText::kept() const {
  return std::string_view(kept_).substr(
      0, static_cast<size_t>(std::min<uint64_t>(kept_.size(), last_end_)));
}

ParagraphScanner::ParagraphScanner(std::function<size_t()> room,
                                   std::function<void(const TrimmedText&)> paragraph)
    : room_(std::move(room)), paragraph_(std::move(paragraph)) {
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

void ParagraphScanner::finish() { end_paragraph(); }

void ParagraphScanner::end_paragraph() {
  if (!current_.empty()) paragraph_(current_);
  current_.clear(room_());
}

std::vector<std::string> collect_xml_paragraphs(std::string_view xml) {
  std::vector<std::string> paragraphs;
  ParagraphScanner scanner([] { return SIZE_MAX; },
                           [&](const TrimmedText& text) { paragraphs.emplace_back(text.kept()); });
  parse_xml(xml, scanner);
  scanner.finish();
  return paragraphs;
}

}  // namespace kendrivel::preview
