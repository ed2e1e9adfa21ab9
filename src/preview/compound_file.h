// The streams of an OLE compound file, the container of xls workbooks: the header, the sector
// allocation table and its extension, the directory, and the mini stream that holds the small
// streams. The file is read from memory; every chain is checked to stay inside the file and to
// visit each sector once, so a stream is never longer than the file.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace kendrivel::preview {

// The content of the first stream named `name` (ASCII, compared without case as the format
// does), or why the file holds none.
Result<std::string> read_compound_stream(std::string_view file, std::string_view name);

}  // namespace kendrivel::preview
