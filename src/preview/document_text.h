// The plain text of a word-processing document (docx) for the preview pane: its paragraphs
// separated by blank lines, cut to a byte limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/event_sink.h"
#include "util/result.h"

namespace kendrivel::preview {

struct TextPreview {
  std::string content;  // the paragraphs joined by "\n\n", cut at a character boundary
  bool truncated = false;
  uint64_t total_paragraphs = 0;  // of the whole document, cut or not
};
void to_json(Json& json, const TextPreview& preview);

// At most `max_bytes` (1 MiB when absent) of the text of "word/document.xml". The part is
// streamed, so memory stays near the limit however large it inflates.
Result<TextPreview> extract_docx_text(const std::string& path, std::optional<uint64_t> max_bytes);

}  // namespace kendrivel::preview
