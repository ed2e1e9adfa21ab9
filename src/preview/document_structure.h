// The structured view of a word-processing document (docx) for the preview pane: its paragraphs
// as headings, list items or body text, each with its runs marked bold, italic or underlined,
// cut to a byte budget in whole paragraphs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::preview {

struct RunFormatting {
  bool bold = false;
  bool italic = false;
  bool underline = false;
};

struct DocumentRun {
  std::string text;  // untrimmed, never empty
  RunFormatting formatting;
};

struct ParagraphStyle {
  enum class Kind { kBody, kHeading, kListItem };
  Kind kind = Kind::kBody;
  uint8_t level = 0;     // heading 1 to 6, or the list level counted from 0
  bool ordered = false;  // list items only
};

struct DocumentParagraph {
  std::vector<DocumentRun> runs;
  ParagraphStyle style;
};

struct DocumentPreview {
  std::vector<DocumentParagraph> paragraphs;
  bool truncated = false;  // the next paragraph did not fit the budget
};

void to_json(Json& json, const RunFormatting& formatting);
void to_json(Json& json, const DocumentRun& run);
void to_json(Json& json, const ParagraphStyle& style);
void to_json(Json& json, const DocumentParagraph& paragraph);
void to_json(Json& json, const DocumentPreview& preview);

// The paragraphs of "word/document.xml" whose run texts fit `max_bytes` (1 MiB when absent)
// together; "word/numbering.xml", when readable, tells ordered lists from bullet lists. Styles
// inherited from the style part are not consulted, except a heading's style identifier.
Result<DocumentPreview> extract_docx_structure(const std::string& path,
                                               std::optional<uint64_t> max_bytes);

// The heading level (1 to 6) that a paragraph style identifier names: "Title", "Subtitle",
// "Heading1", "heading 2", ...; nothing for any other style.
std::optional<uint8_t> heading_level_from_style(std::string_view style);

}  // namespace kendrivel::preview
