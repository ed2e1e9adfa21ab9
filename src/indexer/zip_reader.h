// A ZIP reader of our own: the central directory with its raw fields (the MS-DOS times must be
// read as stored, not through the local time zone), and members streamed out through their
// decompressor with their recorded size and CRC-32 enforced, so a member never sits whole in
// memory and can never grow past what the directory declares.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "indexer/archive.h"
#include "util/unique_fd.h"

namespace kendrivel::indexer {

struct ZipMember {
  std::string stored_name;  // the name bytes as stored
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint64_t local_header_offset = 0;

  bool is_encrypted() const { return (flags & 0x1) != 0; }
  // The stored name ends in "/" or "\".
  bool is_directory() const;
  // The name as UTF-8, or decoded from code page 437 when it is not valid UTF-8.
  std::string name() const;
  // The MS-DOS date and time read as UTC; nullopt when they name no real moment.
  std::optional<int64_t> modified_at() const;
};

// Receives a member's content piece by piece; an error stops the read.
using ZipSink = std::function<Result<void>(std::string_view)>;

// A member's uncompressed content, pulled piece by piece, with the recorded size and CRC-32
// enforced. It reads through the ZipReader that opened it, which must outlive it.
class ZipMemberStream {
 public:
  class Decoder;

  ZipMemberStream(ZipMemberStream&&) noexcept;
  ZipMemberStream& operator=(ZipMemberStream&&) noexcept;
  ~ZipMemberStream();

  // Fills up to `capacity` bytes and answers how many; 0 only at the end, once the size and
  // CRC-32 have been checked. Damaged data, too many or too few bytes and a CRC mismatch fail
  // as corrupted.
  Result<size_t> read(char* out, size_t capacity);

 private:
  friend class ZipReader;
  ZipMemberStream(const ZipMember& member, std::unique_ptr<Decoder> decoder);

  std::string name_;
  uint64_t size_ = 0;
  uint32_t crc32_ = 0;
  uint64_t written_ = 0;
  uint32_t running_crc_ = 0;
  bool finished_ = false;
  std::unique_ptr<Decoder> decoder_;
};

class ZipReader {
 public:
  // Reads the central directory (ZIP64 included). A damaged directory fails as corrupted, a
  // failed read as an I/O error.
  static Result<ZipReader> open(UniqueFd file);
  // Walks the central directory of the open file entry by entry, in archive order, without
  // holding it whole: for listing an archive of any size. It fails as open does, and an error of
  // visit stops the walk and is answered.
  static Status scan(int fd, const std::function<Status(ZipMember&&)>& visit);

  const std::vector<ZipMember>& members() const { return members_; }
  // The first member whose decoded name is exactly `name`.
  const ZipMember* find(std::string_view name) const;

  // Streams the member's uncompressed content into sink. Encrypted members, unknown methods,
  // damaged data, a size other than the recorded one and a CRC mismatch fail as corrupted.
  Result<void> read_member(const ZipMember& member, const ZipSink& sink) const;
  // The same content as a stream to pull from. Encrypted members and unknown methods fail here.
  Result<ZipMemberStream> open_member(const ZipMember& member) const;

 private:
  explicit ZipReader(UniqueFd file) : file_(std::move(file)) {}
  UniqueFd file_;
  std::vector<ZipMember> members_;
};

}  // namespace kendrivel::indexer
