// The paragraphs of an XML part of a word-processing or presentation document as plain text:
// the text of every "t" element of a paragraph ("p"), whatever its prefix, trimmed at both ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "preview/xml_parser.h"

namespace kendrivel::preview {

// The text of one paragraph as it is read, trimmed of Unicode white space at both ends. Only
// the first `keep` bytes of the trimmed text (whole characters) are held; its trimmed length
// is always known, so that a huge paragraph costs no more memory than the caller can use.
class TrimmedText {
 public:
  void append(std::string_view text);
  void clear(size_t keep = SIZE_MAX);
  bool empty() const { return last_end_ == 0; }
  uint64_t length() const { return last_end_; }
  // The held part of the trimmed text; all of it when kept().size() == length().
  std::string_view kept() const;

 private:
  std::string kept_;
  size_t keep_ = SIZE_MAX;
  bool full_ = false;      // a character no longer fitted: nothing more is held
  uint64_t length_ = 0;    // bytes since the first character that is not space
  uint64_t last_end_ = 0;  // where the last character that is not space ends
};

// Reads a part's paragraphs in document order. Before each paragraph, `room` says how many
// bytes of its text are worth holding; `paragraph` receives each paragraph that is not empty.
// A parser error ends the reading like the end of the input, with the text gathered since the
// last paragraph as one more.
class ParagraphScanner final : public XmlHandler {
 public:
  ParagraphScanner(std::function<size_t()> room, std::function<void(const TrimmedText&)> paragraph);
  // Hands on the paragraph still open at the end of the input.
  void finish();

  void start(const XmlTag& tag) override;
  void end(std::string_view local_name, std::string_view prefix) override;
  void text(std::string_view text) override;
  void entity(std::string_view name) override;

 private:
  void end_paragraph();

  std::function<size_t()> room_;
  std::function<void(const TrimmedText&)> paragraph_;
  TrimmedText current_;
  bool capturing_ = false;
};

// Every paragraph of the text of one XML part, in document order. Never fails.
std::vector<std::string> collect_xml_paragraphs(std::string_view xml);

}  // namespace kendrivel::preview
