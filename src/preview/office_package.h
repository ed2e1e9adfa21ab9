// An office document's ZIP package opened for a preview, and its XML parts pulled out as UTF-8
// text: streamed into the XML reader, so that a part never has to sit whole in memory, and
// checked to be UTF-8 as it goes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "indexer/zip_reader.h"
#include "preview/xml_parser.h"
#include "util/result.h"

namespace kendrivel::preview {

// Opens the file ("Cannot open file: {e}") and reads it as a ZIP package ("Cannot read
// {what}: {e}").
Result<indexer::ZipReader> open_package(const std::string& path, std::string_view what);

// One part being read; the package must outlive it.
class PartStream {
 public:
  // Fails as the ZIP reader does for an encrypted part or an unknown compression method.
  static Result<PartStream> open(const indexer::ZipReader& package,
                                 const indexer::ZipMember& member);

  // The part's bytes for the XML parser; a read error or a byte that is not UTF-8 ends them.
  XmlSource source();
  // Reads the rest of the part, so that a damaged or non-UTF-8 end is found even when the
  // parser stopped early; the first failure of the whole part, if any.
  std::optional<Error> finish();
  // The whole part as text ("{e}" of a failed read or of invalid UTF-8).
  Result<std::string> read_all();

 private:
  struct State;
  explicit PartStream(std::unique_ptr<State> state);
  std::shared_ptr<State> state_;
};

// The text of the part named exactly `name`, or nothing when it is missing or unreadable.
std::optional<std::string> read_optional_part(const indexer::ZipReader& package,
                                              std::string_view name);

}  // namespace kendrivel::preview
