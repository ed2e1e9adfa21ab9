// The ZIP reader: the central directory read whole and walked entry by entry, and each member's
// content streamed (CRC and size checked).
#include <fcntl.h>

#include <string_view>

#include "indexer/zip_reader.h"
#include "input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kendrivel;
  const std::string path = fuzz::write_input(data, size, "zip");
  {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    (void)indexer::ZipReader::scan(fd.get(), [](indexer::ZipMember&& member) -> Status {
      (void)member.name();
      (void)member.modified_at();
      return {};
    });
  }
  auto reader = indexer::ZipReader::open(UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)));
  if (!reader) return 0;
  for (const auto& member : reader->members()) {
    (void)member.is_directory();
    (void)reader->find(member.name());
    (void)reader->read_member(member, [](std::string_view) -> Result<void> { return {}; });
    if (auto stream = reader->open_member(member)) {
      char buffer[4096];
      for (;;) {
        auto got = stream->read(buffer, sizeof buffer);
        if (!got || *got == 0) break;
      }
    }
  }
  return 0;
}
