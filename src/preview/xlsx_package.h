// What the xlsx and xlsb readers share of an Office Open XML package: the relationships that
// lead from the workbook to its sheets, shared strings and styles, and which cell styles show
// a number as a date.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "indexer/zip_reader.h"
#include "util/result.h"

namespace kendrivel::preview {

struct Relationship {
  std::string id;
  std::string type;    // the relationship type's last path segment, e.g. "worksheet"
  std::string target;  // the part's name in the package
};

// The relationships of `part` (read from its "_rels/{name}.rels"), targets resolved against the
// part's folder; none when the file is missing.
std::vector<Relationship> read_relationships(const indexer::ZipReader& package,
                                             std::string_view part);

// The name of the main workbook part: the package's officeDocument relationship, else
// `fallback`.
std::string workbook_part(const indexer::ZipReader& package, std::string_view fallback);

const Relationship* find_relationship(const std::vector<Relationship>& relationships,
                                      std::string_view type);

// Whether a number format shows a date or time: the built-in ids 14-22, 27-36, 45-47 and 50-58,
// or a format code with a date or time letter outside quotes, escapes and [colour] sections.
bool is_date_format(uint32_t id, std::string_view code);

// A cell's text as it is parsed, held up to kMaxCellText bytes and cut at a character boundary.
class CappedText {
 public:
  void append(std::string_view more);
  void clear() { text_.clear(), full_ = false; }
  std::string& text() { return text_; }

 private:
  std::string text_;
  bool full_ = false;
};

// The 0-based row and column of a reference such as "AB12"; nothing when it is not one.
std::optional<std::pair<uint32_t, uint32_t>> parse_cell_reference(std::string_view reference);

}  // namespace kendrivel::preview

namespace kendrivel::preview {

struct KeptCell;

// The shared strings that kept cells refer to, looked up once the sheet has been read so that
// only those strings are ever held: `read` is given the sorted indexes wanted and returns their
// texts in that order (a missing one as ""). A failure leaves the cells as they are.
Status resolve_shared_strings(
    std::vector<KeptCell>& cells,
    const std::function<Result<std::vector<std::string>>(const std::vector<uint32_t>&)>& read);

}  // namespace kendrivel::preview
