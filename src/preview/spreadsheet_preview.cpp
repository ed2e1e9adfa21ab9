/*
 * Turns the first sheet of a workbook into a preview grid by one of two routes. A path ending in
 * xlsx or xlsm, in either letter case, is streamed into a StreamingWindow; any other path is
 * parsed whole into a UsedRange. A stream that fails before its window is complete falls back to
 * the whole parse if the file is small enough. Both routes clamp the limits first, check the
 * file's size before opening it, and end with finish(), which consumes the sink.
 */
#include "preview/spreadsheet_preview.h"

#include <array>

#include <spdlog/spdlog.h>

#include "preview/size_guard.h"
#include "preview/spreadsheet_reader.h"
#include "util/expected_macros.h"
#include "util/text.h"
#include "util/utf8.h"

namespace kendrivel::preview {

Result<std::unique_ptr<SpreadsheetReader>> open_spreadsheet(SpreadsheetKind kind,
                                                            const std::string& path) {
  switch (kind) {
    case SpreadsheetKind::kXls:
      return open_xls(path);
    case SpreadsheetKind::kXlsx:
      return open_xlsx(path);
    case SpreadsheetKind::kXlsb:
      return open_xlsb(path);
    case SpreadsheetKind::kOds:
      return open_ods(path);
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return fail("Cannot detect file format");
}

namespace {

constexpr double kMiB = 1'048'576.0;

// The text after the file name's last dot, if there is one.
std::optional<std::string_view> extension_of(std::string_view path) {
  // Only the part after the last slash is searched, so "/a.b/file" has no extension, while
  // "/a/.xlsx" has "xlsx" and "/a/file." an empty one.
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return name.substr(dot + 1);
}

// Folds only `a`, so `b` has to be given in lower case.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x) == y;
         });
}

bool takes_streaming_path(std::string_view path) {
  const auto extension = extension_of(path);
  return extension && is_valid_utf8(*extension) &&
         (ascii_iequals(*extension, "xlsx") || ascii_iequals(*extension, "xlsm"));
}

// The reader that the extension names exactly, else the first that opens the file.
Result<std::unique_ptr<SpreadsheetReader>> open_by_extension(const std::string& path) {
  const auto extension = extension_of(path);
  // The comparison is case-sensitive, unlike the one in takes_streaming_path: "Book.XLSX" is
  // streamed, but if that fails, the full parse finds no kind here and tries the readers in turn.
  std::optional<SpreadsheetKind> kind;
  if (extension) {
    if (*extension == "xls" || *extension == "xla") kind = SpreadsheetKind::kXls;
    if (*extension == "xlsx" || *extension == "xlsm" || *extension == "xlam") {
      kind = SpreadsheetKind::kXlsx;
    }
    if (*extension == "xlsb") kind = SpreadsheetKind::kXlsb;
    if (*extension == "ods") kind = SpreadsheetKind::kOds;
  }
  if (kind) return open_spreadsheet(*kind, path);
  for (SpreadsheetKind candidate : {SpreadsheetKind::kXls, SpreadsheetKind::kXlsx,
                                    SpreadsheetKind::kXlsb, SpreadsheetKind::kOds}) {
    // A candidate's error is dropped, so a file that none of them opens gets the general message
    // below.
    if (auto reader = open_spreadsheet(candidate, path)) return reader;
  }
  return fail("Cannot detect file format");
}

Result<SpreadsheetPreview> full_parse(const std::string& path, GridLimits limits) {
  RETURN_IF_ERROR(guard_preview_size(path, kFullSpreadsheetLimit, "Spreadsheet"));
  ASSIGN_OR_RETURN(auto reader, open_by_extension(path), "Cannot open spreadsheet");
  // Sheet 0 and front() below need at least one sheet.
  if (reader->sheet_names().empty()) return fail("Spreadsheet has no sheets");
  UsedRange range(limits);
  RETURN_IF_ERROR(reader->read_cells(0, range), "Cannot read sheet");
  return std::move(range).finish(reader->sheet_names().front());
}

// The streaming read; an error before the window is complete is returned for the fallback.
Result<SpreadsheetPreview> stream(const std::string& path, GridLimits limits) {
  ASSIGN_OR_RETURN(auto reader, open_xlsx(path), "Cannot open spreadsheet");
  if (reader->sheet_names().empty()) return fail("Spreadsheet has no sheets");
  StreamingWindow window(limits);
  if (auto status = reader->read_cells(0, window); !status) {
    // Before the scan phase the window may still lack rows, so the error goes to the caller. In
    // the scan phase only the sheet's extent is still being measured, so the grid is complete and
    // is returned with the totals reached so far.
    if (!window.extent_only()) return std::unexpected(status.error().context("Cannot read sheet"));
    spdlog::warn("extent scan stopped early for {}: {} \u2014 totals fall back to the rows read",
                 path, status.error().message());
  }
  return std::move(window).finish(reader->sheet_names().front());
}

}  // namespace

Result<SpreadsheetPreview> preview_spreadsheet(const std::string& path,
                                               std::optional<uint64_t> max_rows,
                                               std::optional<uint64_t> max_cols) {
  const GridLimits limits = GridLimits::from(max_rows, max_cols);
  if (!takes_streaming_path(path)) return full_parse(path, limits);
  // The larger limit applies here because streaming holds only the window; full_parse checks its
  // own, smaller one.
  ASSIGN_OR_RETURN(auto size, guard_preview_size(path, kOfficePreviewLimit, "Spreadsheet"));
  auto streamed = stream(path, limits);
  if (streamed) return streamed;
  const std::string& error = streamed.error().message();
  spdlog::warn(
      "streaming preview failed for {} ({} bytes): {} \u2014 falling back to the full parse", path,
      size, error);
  // Checked here although full_parse would refuse the file too, because this message also carries
  // the streaming error. A file of 12,582,912 bytes is reported as 12.0 MB.
  if (size > kFullSpreadsheetLimit) {
    return fail(
        "Cannot preview spreadsheet: {} (the fallback reader is limited to {:.0f} MB and this "
        "file is {:.1f} MB)",
        error, static_cast<double>(kFullSpreadsheetLimit) / kMiB, static_cast<double>(size) / kMiB);
  }
  return full_parse(path, limits);
}

}  // namespace kendrivel::preview
