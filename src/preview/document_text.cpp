/*
 * Streams the main part of a docx through a ParagraphScanner and joins the paragraphs it finds,
 * holding no more than the byte limit. JoinedText works from both sides: room() tells the scanner
 * how much of the next paragraph is worth holding, and add() takes the paragraph with its full
 * length. That length goes on growing after the content is full, which is how truncation and the
 * paragraph count cover the whole document.
 */
#include "preview/document_text.h"

#include "preview/office_package.h"
#include "preview/paragraph_text.h"
#include "preview/size_guard.h"
#include "preview/text_file.h"
#include "util/expected_macros.h"

namespace kendrivel::preview {

void to_json(Json& json, const TextPreview& preview) {
  json = Json{{"content", preview.content},
              {"truncated", preview.truncated},
              {"totalParagraphs", preview.total_paragraphs}};
}

namespace {

// The joined paragraphs, of which only the first `limit` bytes are held.
class JoinedText {
 public:
  explicit JoinedText(uint64_t limit) : limit_(limit) {}

  // How much of the next paragraph's text can still be part of the content.
  size_t room() const {
    // Two bytes are set aside for the separator after the first paragraph: with a limit of 10 and
    // 5 bytes held, 3 remain.
    const uint64_t needed = content_.size() + (count_ > 0 ? 2 : 0);
    return full_ || needed >= limit_ ? 0 : static_cast<size_t>(limit_ - needed);
  }

  void add(const TrimmedText& paragraph) {
    if (count_ > 0) {
      length_ += 2;
      for (int i = 0; i < 2 && !full_; ++i) {
        if (content_.size() < limit_) {
          content_ += '\n';
        } else {
          full_ = true;
        }
      }
    }
    ++count_;
    length_ += paragraph.length();
    if (full_) return;
    const std::string_view kept = paragraph.kept();
    const size_t fits =
        static_cast<size_t>(std::min<uint64_t>(kept.size(), limit_ - content_.size()));
    content_.append(kept.substr(0, fits));
    // Whatever did not fit ends the content: what follows must not be appended after a gap.
    if (fits < paragraph.length()) full_ = true;
  }

  // A joined text of exactly `limit_` bytes is not truncated.
  TextPreview finish() && { return {std::move(content_), length_ > limit_, count_}; }

 private:
  uint64_t limit_;
  std::string content_;
  uint64_t length_ = 0;
  uint64_t count_ = 0;
  bool full_ = false;
};

}  // namespace

Result<TextPreview> extract_docx_text(const std::string& path, std::optional<uint64_t> max_bytes) {
  RETURN_IF_ERROR(guard_preview_size(path, kOfficePreviewLimit, "Document"));
  ASSIGN_OR_RETURN(auto package, open_package(path, "document"));
  const indexer::ZipMember* member = package.find("word/document.xml");
  // Starts as a failure so that a missing part and one that cannot be opened end in the same
  // message.
  Result<PartStream> part = fail("missing");
  if (member) part = PartStream::open(package, *member);
  if (!part) return fail("Not a valid docx file (missing word/document.xml)");

  JoinedText joined(max_bytes.value_or(kDefaultPreviewBytes));
  ParagraphScanner scanner([&] { return joined.room(); },
                           [&](const TrimmedText& paragraph) { joined.add(paragraph); });
  (void)parse_xml(part->source(), scanner);
  scanner.finish();
  // Malformed XML still gives the text before the fault, but a read error or invalid UTF-8 in the
  // part fails the whole preview.
  if (auto error = part->finish())
    return fail("Cannot read document content: {}", error->message());
  return std::move(joined).finish();
}

}  // namespace kendrivel::preview
