/*
 * Finds the parts of a workbook package and puts the text of shared strings into cells once a
 * sheet has been read. PackageWorkbook::open() must run first: it locates the workbook part, has
 * the derived reader decode it, and uses the part's relationships to settle the sheet part names,
 * the shared strings' name and the date styles. read_cells() relies on that state, streaming one
 * sheet through the derived reader into the sink and then replacing the string indexes in the kept
 * cells. A failure to read the workbook part fails open(), while unreadable styles are tolerated.
 * The capped text and the cell reference parser serve readers whose cells arrive as text.
 */
#include "preview/xlsx_package.h"

#include <algorithm>
#include <cctype>
#include <functional>

#include "preview/spreadsheet_grid.h"
#include "preview/xml_parser.h"
#include "util/expected_macros.h"

namespace kendrivel::preview {

namespace {

// "xl/worksheets/../media/x" → "xl/media/x"; a leading "/" names the package's root.
std::string resolve_target(std::string_view folder, std::string_view target) {
  // `folder` is empty or ends in "/", since the two are joined as they stand.
  std::string joined = target.starts_with('/') ? std::string(target.substr(1))
                                               : std::string(folder) + std::string(target);
  std::vector<std::string> segments;
  size_t start = 0;
  while (start <= joined.size()) {
    // Without a further "/" the segment runs to the end, and start then moves to size + 1, which
    // ends the loop.
    const size_t end = std::min(joined.find('/', start), joined.size());
    const std::string segment = joined.substr(start, end - start);
    if (segment == "..") {
      // A ".." above the root is ignored, so "../../x" from "xl/" gives "x".
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string name;
  for (const std::string& segment : segments) name += (name.empty() ? "" : "/") + segment;
  return name;
}

// Collects the Relationship elements in document order; one without an id, type or target is
// skipped.
class RelationshipReader final : public XmlHandler {
 public:
  explicit RelationshipReader(std::string folder) : folder_(std::move(folder)) {}
  void start(const XmlTag& tag) override {
    if (tag.local_name != "Relationship") return;
    const auto id = tag.attribute("Id");
    const auto type = tag.attribute("Type");
    const auto target = tag.attribute("Target");
    if (!id || !type || !target) return;
    // Types are long URIs whose prefix varies between flavours of the format, so only the last
    // segment is kept for comparison; a type without a slash is kept whole.
    const size_t slash = type->rfind('/');
    relationships.push_back(
        {std::string(*id),
         std::string(slash == std::string_view::npos ? *type : type->substr(slash + 1)),
         resolve_target(folder_, *target)});
  }
  void end(std::string_view, std::string_view) override {}
  void text(std::string_view) override {}
  std::vector<Relationship> relationships;

 private:
  std::string folder_;
};

}  // namespace

std::vector<Relationship> read_relationships(const indexer::ZipReader& package,
                                             std::string_view part) {
  // "xl/workbook.bin" splits into "xl/" and "workbook.bin" and leads to
  // "xl/_rels/workbook.bin.rels". An empty part gives "_rels/.rels", the relationships of the
  // package itself.
  const size_t slash = part.rfind('/');
  const std::string folder =
      slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
  const std::string name =
      slash == std::string_view::npos ? std::string(part) : std::string(part.substr(slash + 1));
  const auto xml = read_optional_part(package, folder + "_rels/" + name + ".rels");
  if (!xml) return {};
  RelationshipReader reader(folder);
  // The outcome is not looked at: relationships gathered before a parse error are still returned.
  parse_xml(*xml, reader);
  return std::move(reader.relationships);
}

std::string workbook_part(const indexer::ZipReader& package, std::string_view fallback) {
  const auto root = read_relationships(package, "");
  const Relationship* main = find_relationship(root, "officeDocument");
  // A relationship whose target is not in the package counts as none. The fallback is returned
  // without a check that it exists.
  return main && package.find(main->target) ? main->target : std::string(fallback);
}

// The first match wins. The pointer leads into the given vector and is valid only while that
// vector lives unchanged.
const Relationship* find_relationship(const std::vector<Relationship>& relationships,
                                      std::string_view type) {
  auto it = std::find_if(relationships.begin(), relationships.end(),
                         [&](const Relationship& r) { return r.type == type; });
  return it == relationships.end() ? nullptr : &*it;
}

void CappedText::append(std::string_view more) {
  // Once a piece has been cut, later ones are ignored; a short one could otherwise fit the few
  // bytes left over and join on after a gap.
  if (full_) return;
  // When `more` is too long, the cut moves back while the first byte left out is a UTF-8
  // continuation byte. With room for 4 bytes of "abc€", byte 4 lies inside the three-byte sign, so
  // the cut falls back to 3 and "abc" is kept.
  size_t room = kMaxCellText - text_.size();
  if (more.size() > room) {
    while (room > 0 && (static_cast<unsigned char>(more[room]) & 0xC0) == 0x80) --room;
    more = more.substr(0, room);
    full_ = true;
  }
  text_.append(more);
}

// Letters count in base 26 with A as 1: "AB12" gives column 1 * 26 + 2 = 28 and row 12, returned
// as {11, 27}, row first. The range check after each character keeps the 64-bit sums from wrapping
// on long input.
std::optional<std::pair<uint32_t, uint32_t>> parse_cell_reference(std::string_view reference) {
  uint64_t col = 0, row = 0;
  size_t i = 0;
  for (; i < reference.size() && std::isalpha(static_cast<unsigned char>(reference[i])); ++i) {
    col = col * 26 +
          static_cast<uint64_t>(std::toupper(static_cast<unsigned char>(reference[i])) - 'A' + 1);
    if (col > UINT32_MAX) return std::nullopt;
  }
  const size_t letters = i;
  for (; i < reference.size() && std::isdigit(static_cast<unsigned char>(reference[i])); ++i) {
    row = row * 10 + static_cast<uint64_t>(reference[i] - '0');
    if (row > UINT32_MAX) return std::nullopt;
  }
  // Both letters and digits are needed with nothing after them, so "$A$1" and "A1:B2" are refused.
  // Row 0 is refused because row - 1 would wrap.
  if (letters == 0 || i == letters || i != reference.size() || row == 0) return std::nullopt;
  return std::pair{static_cast<uint32_t>(row - 1), static_cast<uint32_t>(col - 1)};
}

namespace {

// The shared strings that kept cells refer to, looked up once the sheet has been read so that
// only those strings are ever held. A failure leaves the cells as they are.
Status resolve_shared_strings(
    std::vector<KeptCell>& cells,
    const std::function<Result<std::vector<std::string>>(const std::vector<uint32_t>&)>& read) {
  std::vector<uint32_t> wanted;
  for (const KeptCell& cell : cells) {
    if (const auto* ref = std::get_if<SharedStringIndex>(&cell.value)) wanted.push_back(ref->index);
  }
  if (wanted.empty()) return {};
  // The readers walk their strings in step with this list, and the search below needs it sorted.
  // Cells that refer to 7, 2 and 7 give {2, 7}, and the text for 7 is then texts[1].
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  ASSIGN_OR_RETURN(auto texts, read(wanted));
  for (KeptCell& cell : cells) {
    if (const auto* ref = std::get_if<SharedStringIndex>(&cell.value)) {
      const size_t at = static_cast<size_t>(
          std::lower_bound(wanted.begin(), wanted.end(), ref->index) - wanted.begin());
      // Copied rather than moved, as several cells may share one string. `ref` points into the
      // value being replaced and must not be used after this.
      cell.value = (texts)[at];
    }
  }
  return {};
}

}  // namespace

PackageWorkbook::PackageWorkbook(indexer::ZipReader package, std::string extension)
    : package_(std::move(package)), extension_(std::move(extension)) {}

Status PackageWorkbook::open() {
  const std::string workbook = workbook_part(package_, "xl/workbook." + extension_);
  ASSIGN_OR_RETURN(auto entries, read_workbook(workbook));
  const auto relationships = read_relationships(package_, workbook);
  // Without a slash, npos + 1 wraps to 0 and the folder is empty.
  const std::string folder = workbook.substr(0, workbook.rfind('/') + 1);
  for (size_t i = 0; i < entries.sheets.size(); ++i) {
    auto it = std::find_if(relationships.begin(), relationships.end(), [&](const Relationship& r) {
      return r.id == entries.sheets[i].relationship_id;
    });
    // names_ and sheet_parts_ grow together, so one sheet index serves both. The fallback name
    // counts from 1: the first sheet of "xl/workbook.xml" becomes "xl/worksheets/sheet1.xml".
    names_.push_back(std::move(entries.sheets[i].name));
    sheet_parts_.push_back(it != relationships.end()
                               ? it->target
                               : fmt::format("{}worksheets/sheet{}.{}", folder, i + 1, extension_));
  }
  date_1904_ = entries.date_1904;
  // With neither a relationship nor a part of the usual name, shared_strings_ stays empty, and
  // read_cells() takes that as every text being "".
  if (const Relationship* strings = find_relationship(relationships, "sharedStrings")) {
    shared_strings_ = strings->target;
  } else if (package_.find(folder + "sharedStrings." + extension_)) {
    shared_strings_ = folder + "sharedStrings." + extension_;
  }
  if (const Relationship* styles = find_relationship(relationships, "styles")) {
    if (auto read = read_styles(styles->target)) date_styles_ = std::move(*read);
  }
  return {};
}

// `sheet` is a position in sheet_names(); at() throws for one out of range. If the sheet fails
// part way, the cells added so far stay in the sink with their string indexes unresolved.
Status PackageWorkbook::read_cells(size_t sheet, CellSink& sink) {
  if (auto status = read_sheet(sheet_parts_.at(sheet), sink); !status) return status;
  return resolve_shared_strings(
      sink.kept(), [&](const std::vector<uint32_t>& wanted) -> Result<std::vector<std::string>> {
        if (shared_strings_.empty()) return std::vector<std::string>(wanted.size());
        return read_strings(shared_strings_, wanted);
      });
}

}  // namespace kendrivel::preview
