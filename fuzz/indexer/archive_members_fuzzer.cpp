// The member list of an archive read with libarchive (the input as a tar, or whatever format it
// holds), and the file names taken from the members' paths.
#include <string_view>

#include "indexer/archive.h"
#include "input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kendrivel;
  (void)indexer::member_file_name(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string path = fuzz::write_input(data, size, "tar");
  (void)indexer::read_archive_entries(path, [](auto entry) -> Status {
    (void)indexer::member_file_name(entry.path);
    return {};
  });
  return 0;
}
