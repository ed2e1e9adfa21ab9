/*
 * Reads ZIP archives through a file descriptor and unpacks single members on demand. A scan finds
 * the end record near the end of the file, takes the directory's place from it and walks the
 * entries, either handing them to a callback or collecting them in a reader. Opening a member then
 * re-reads its local header to locate the data and picks a decoder by method. Compressed bytes
 * flow from a chunked source through that decoder into a stream, which counts and checksums what
 * comes out. The size and CRC-32 verdict falls at the end of the content, so a caller must read
 * until it gets 0.
 */
#include "indexer/zip_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "util/expected_macros.h"
#include "util/text.h"
#include "util/utf8.h"

namespace kendrivel::indexer {
namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
// The three sizes below cover the fixed part of each record; the variable fields (names, extra
// data, comments) follow it and are sized by lengths stored inside it.
constexpr size_t kEndSize = 22;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kChunk = 64 * 1024;

// Indexed by the byte minus 0x80, so the table must keep exactly 128 entries in byte order. Bytes
// below 0x80 never reach it, because name() takes them as ASCII.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The little-endian readers assemble values byte by byte, so p needs no alignment and the host's
// byte order does not matter. The caller must have checked that enough bytes are there.
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) {
  // Each byte is widened before its shift; a plain unsigned char would be promoted to int, and a
  // top byte of 0x80 or more would be shifted into the sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t le64(const unsigned char* p) {
  return static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}

// Reads exactly size bytes at offset; a short read is a damaged archive.
Result<void> read_at(int fd, uint64_t offset, void* out, size_t size) {
  auto* bytes = static_cast<unsigned char*>(out);
  while (size > 0) {
    // pread takes its own offset and leaves the descriptor's position alone, so several streams
    // can read the same file without disturbing each other. It may return fewer bytes than asked,
    // hence the loop.
    ssize_t n = pread(fd, bytes, size, static_cast<off_t>(offset));
    if (n < 0) {
      // A signal interrupted the call before it read anything; the same range is simply asked for
      // again.
      if (errno == EINTR) continue;
      return std::unexpected(archive_io_error_of_errno(errno));
    }
    if (n == 0) return std::unexpected(archive_corrupted("unexpected end of file"));
    bytes += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return {};
}

Error invalid(std::string_view what) {
  return archive_corrupted(fmt::format("invalid Zip archive: {}", what));
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, which puts the leap day last and keeps it out of the month
  // arithmetic. For 1980-01-01 the year becomes 1979, so era is 4, yoe 379, doy 306 and doe
  // 138732; 4 * 146097 + 138732 - 719468 gives 3652 days.
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// month must be 1 to 12, since it indexes the table directly; modified_at tests the month before
// it calls this.
unsigned days_in_month(int64_t year, unsigned month) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Where the directory lies, as recorded and as found. The recorded offset counts from the start of
// the archive proper and directory_end from the start of the file, so comparing them reveals data
// put in front of the archive.
struct EndRecord {
  uint64_t entries = 0;
  uint64_t directory_size = 0;
  uint64_t directory_offset = 0;
  uint64_t directory_end = 0;  // where the directory actually ends in the file
};

Result<EndRecord> read_end_record(int fd, uint64_t file_size) {
  // The end record may be followed by a comment of up to 0xFFFF bytes, so it must begin within
  // this many bytes of the end of the file. A shorter file is read whole.
  const size_t tail_size = static_cast<size_t>(std::min<uint64_t>(file_size, kEndSize + 0xFFFF));
  if (tail_size < kEndSize) return std::unexpected(invalid("could not find central directory end"));
  std::vector<unsigned char> tail(tail_size);
  const uint64_t tail_start = file_size - tail_size;
  RETURN_IF_ERROR(read_at(fd, tail_start, tail.data(), tail_size));
  // Searches from the back, so the last fitting record wins. The decrement happens in the
  // condition: with a tail of 100 bytes pos starts at 79 and the first position tested is 78, the
  // last one where 22 bytes still fit.
  for (size_t pos = tail_size - kEndSize + 1; pos-- > 0;) {
    const unsigned char* p = tail.data() + pos;
    // The signature can also occur by chance, for instance inside the comment. A candidate whose
    // own comment length would run past the end of the file is passed over and the search goes on.
    if (le32(p) != kEndSignature || pos + kEndSize + le16(p + 20) > tail_size) continue;
    EndRecord end;
    end.entries = le16(p + 10);
    end.directory_size = le32(p + 12);
    end.directory_offset = le32(p + 16);
    const uint64_t end_offset = tail_start + pos;
    end.directory_end = end_offset;
    // A ZIP64 locator right before the record points at the 64-bit end record.
    if (end_offset >= 20) {
      unsigned char locator[20];
      RETURN_IF_ERROR(read_at(fd, end_offset - 20, locator, sizeof locator));
      // Without this signature the 20 bytes belong to something else, and the 16-bit and 32-bit
      // values read above stand.
      if (le32(locator) == kZip64LocatorSignature) {
        const uint64_t record_offset = le64(locator + 8);
        unsigned char record[56];
        if (record_offset + sizeof record > file_size) {
          return std::unexpected(invalid("ZIP64 end record out of range"));
        }
        RETURN_IF_ERROR(read_at(fd, record_offset, record, sizeof record));
        if (le32(record) != kZip64EndSignature) {
          return std::unexpected(invalid("bad ZIP64 end record"));
        }
        end.entries = le64(record + 32);
        end.directory_size = le64(record + 40);
        end.directory_offset = le64(record + 48);
        // In a ZIP64 archive the directory is followed by the 64-bit end record, not by the
        // classic one, so its end moves here. scan derives the offset shift from this value.
        end.directory_end = record_offset;
      }
    }
    return end;
  }
  return std::unexpected(invalid("could not find central directory end"));
}

// Fills the 64-bit values that the directory entry marks with all-ones from its ZIP64 field.
void apply_zip64_extra(const unsigned char* extra, size_t size, ZipMember& member,
                       bool wide_uncompressed, bool wide_compressed, bool wide_offset) {
  // The extra data is a chain of fields, each with a 2-byte id, a 2-byte length and its data.
  // Fields with other ids are stepped over, and a length that runs past the end stops the walk
  // with the member left as it was.
  for (size_t pos = 0; pos + 4 <= size;) {
    uint16_t id = le16(extra + pos);
    uint16_t length = le16(extra + pos + 2);
    size_t data = pos + 4;
    if (data + length > size) return;
    if (id == 0x0001) {
      // The field holds only the values marked as too wide, packed in a fixed order, so the order
      // of the three calls matters. If only the offset is marked, the first 8 bytes are the
      // offset. A value that does not fit in the field leaves the member's 32-bit one in place.
      size_t at = data;
      auto take = [&](uint64_t& field) {
        if (at + 8 <= data + length) {
          field = le64(extra + at);
          at += 8;
        }
      };
      if (wide_uncompressed) take(member.uncompressed_size);
      if (wide_compressed) take(member.compressed_size);
      if (wide_offset) take(member.local_header_offset);
      return;
    }
    pos = data + length;
  }
}

// The compressed bytes of one member, read in chunks, with an optional prefix served first.
struct CompressedStream {
  // Borrowed: the stream reads through the descriptor but does not close it.
  int fd = -1;
  uint64_t offset = 0;
  // Bytes still to read from the file; the prefix is not counted in it.
  uint64_t remaining = 0;
  std::string prefix;
  std::vector<unsigned char> buffer = std::vector<unsigned char>(kChunk);
  std::optional<Error> error;
  std::string served_prefix;

  // Next piece, empty at the end; errors are kept in `error`.
  std::string_view next() {
    if (!prefix.empty()) {
      // The view handed out must point at bytes that stay alive after the return, so the prefix
      // moves into a member of its own. Emptying it also makes the next call go on to the file.
      served_prefix = std::exchange(prefix, {});
      return served_prefix;
    }
    // Each piece overwrites the buffer, so a view from an earlier call is dead once this runs. An
    // empty result means either the end or a failure, and callers tell them apart by looking at
    // error.
    size_t size = static_cast<size_t>(std::min<uint64_t>(remaining, kChunk));
    if (size == 0) return {};
    if (auto read = read_at(fd, offset, buffer.data(), size); !read) {
      error = read.error();
      return {};
    }
    offset += size;
    remaining -= size;
    return {reinterpret_cast<const char*>(buffer.data()), size};
  }
};

}  // namespace

// Turns a member's compressed bytes into its content; read() gives 0 only at its end.
class ZipMemberStream::Decoder {
 public:
  // Virtual because the stream deletes its decoder through a pointer to this base.
  virtual ~Decoder() = default;
  virtual Result<size_t> read(char* out, size_t capacity) = 0;

 protected:
  explicit Decoder(CompressedStream in) : in_(std::move(in)) {}
  CompressedStream in_;
};

namespace {

class StoredDecoder final : public ZipMemberStream::Decoder {
 public:
  explicit StoredDecoder(CompressedStream in) : Decoder(std::move(in)) {}

  Result<size_t> read(char* out, size_t capacity) override {
    // The view points into in_'s buffer, so the next piece is fetched only once this one is used
    // up. A 64 KiB piece read with a capacity of 1000 is handed out over 66 calls.
    if (pending_.empty()) pending_ = in_.next();
    if (in_.error) return std::unexpected(*in_.error);
    const size_t n = std::min(capacity, pending_.size());
    // An empty view at the member's end may hold no pointer at all, which memcpy must not see.
    if (n == 0) return n;
    std::memcpy(out, pending_.data(), n);
    pending_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view pending_;
};

class InflateDecoder final : public ZipMemberStream::Decoder {
 public:
  explicit InflateDecoder(CompressedStream in) : Decoder(std::move(in)) {}
  ~InflateDecoder() override {
    // inflateEnd may only follow a successful inflateInit2, which a decoder that was never read
    // has not had.
    if (started_) inflateEnd(&zs_);
  }

  Result<size_t> read(char* out, size_t capacity) override {
    if (!started_) {
      // The negative window size selects raw deflate: ZIP members carry no zlib header or
      // checksum, and their CRC-32 is checked by ZipMemberStream instead.
      if (inflateInit2(&zs_, -MAX_WBITS) != Z_OK) {
        return std::unexpected(archive_corrupted("cannot start the deflate decoder"));
      }
      started_ = true;
    }
    zs_.next_out = reinterpret_cast<Bytef*>(out);
    // avail_out is a narrower type than size_t, so a huge capacity is cut to 1 GiB per call; the
    // caller gets the rest by reading again.
    zs_.avail_out = static_cast<uInt>(std::min<size_t>(capacity, size_t{1} << 30));
    const uInt wanted = zs_.avail_out;
    // Keeps going until at least one byte comes out or the deflate stream ends. inflate can
    // consume input without producing output, and returning 0 then would be taken for the end of
    // the member.
    while (!ended_ && zs_.avail_out == wanted) {
      if (zs_.avail_in == 0) {
        std::string_view piece = in_.next();
        if (in_.error) return std::unexpected(*in_.error);
        if (piece.empty()) return std::unexpected(archive_corrupted("truncated deflate data"));
        zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        zs_.avail_in = static_cast<uInt>(piece.size());
      }
      const int status = inflate(&zs_, Z_NO_FLUSH);
      if (status == Z_STREAM_END) {
        ended_ = true;
      } else if (status != Z_OK && status != Z_BUF_ERROR) {
        return std::unexpected(archive_corrupted(
            fmt::format("invalid deflate data: {}", zs_.msg ? zs_.msg : "decoder error")));
      }
    }
    return wanted - zs_.avail_out;
  }

 private:
  // Value-initialised, so the allocator hooks are null and zlib uses its defaults. zlib's internal
  // state refers back to this struct, so a started decoder must stay at its address; the stream
  // moves the pointer to it, not the object.
  z_stream zs_{};
  bool started_ = false;
  bool ended_ = false;
};

// bzip2, LZMA, XZ and Zstandard members hold whole streams of those formats, which
// libarchive's raw reader decodes.
class LibarchiveDecoder final : public ZipMemberStream::Decoder {
 public:
  LibarchiveDecoder(CompressedStream in, int filter) : Decoder(std::move(in)), filter_(filter) {}

  Result<size_t> read(char* out, size_t capacity) override {
    // The archive is opened on the first read, so a wrong or damaged stream shows up as a read
    // error and not when the member is opened.
    if (!archive_) {
      RETURN_IF_ERROR(open());
    }
    la_ssize_t n = archive_read_data(archive_.get(), out, capacity);
    if (n < 0) return fail_with_reader();
    return static_cast<size_t>(n);
  }

 private:
  Result<void> open() {
    archive_.reset(archive_read_new());
    // The raw format presents the decompressed bytes as one entry with no container around them.
    // Only the filter of the member's method is enabled below.
    archive_read_support_format_raw(archive_.get());
    switch (filter_) {
      case ARCHIVE_FILTER_BZIP2:
        archive_read_support_filter_bzip2(archive_.get());
        break;
      case ARCHIVE_FILTER_LZMA:
        archive_read_support_filter_lzma(archive_.get());
        break;
      case ARCHIVE_FILTER_XZ:
        archive_read_support_filter_xz(archive_.get());
        break;
      default:
        archive_read_support_filter_zstd(archive_.get());
        break;
    }
    // libarchive pulls its input through this callback: 0 means the end and -1 a failure. The
    // cause stays in in_.error, where fail_with_reader finds it.
    auto read = [](archive*, void* client, const void** buffer) -> la_ssize_t {
      auto* stream = static_cast<CompressedStream*>(client);
      std::string_view piece = stream->next();
      *buffer = piece.data();
      return stream->error ? -1 : static_cast<la_ssize_t>(piece.size());
    };
    if (archive_read_open(archive_.get(), &in_, nullptr, read, nullptr) != ARCHIVE_OK) {
      return fail_with_reader();
    }
    archive_entry* entry;
    if (archive_read_next_header(archive_.get(), &entry) != ARCHIVE_OK) return fail_with_reader();
    // The raw format accepts any bytes, so data that the filter does not recognise would come
    // through undecoded as if it were the content. Filter 0 is the last decoding step and must be
    // the one asked for.
    if (archive_filter_code(archive_.get(), 0) != filter_) {
      return std::unexpected(archive_corrupted("compressed data not in the recorded method"));
    }
    return {};
  }

  std::unexpected<Error> fail_with_reader() const {
    // A failed file read comes first: libarchive would only report that its callback failed, and
    // the I/O error would turn into a corruption error.
    if (in_.error) return std::unexpected(*in_.error);
    const char* text = archive_error_string(archive_.get());
    return std::unexpected(archive_corrupted(text ? text : "damaged compressed data"));
  }

  int filter_;
  // Destroyed before the base class's in_, whose address libarchive holds as its callback data.
  std::unique_ptr<archive, int (*)(archive*)> archive_{nullptr, archive_read_free};
};

}  // namespace

bool ZipMember::is_directory() const {
  // back() on an empty string is undefined, hence the test before it.
  return !stored_name.empty() && (stored_name.back() == '/' || stored_name.back() == '\\');
}

std::string ZipMember::name() const {
  if (is_valid_utf8(stored_name)) return stored_name;
  std::u32string text;
  text.reserve(stored_name.size());
  // A name that is not valid UTF-8 is decoded byte by byte, one character each: bytes below 0x80
  // stand for themselves, and 0x81 takes entry 1 of the table.
  for (unsigned char c : stored_name)
    text += c < 0x80 ? char32_t(c) : char32_t(kCp437High[c - 0x80]);
  return utf32_to_utf8(text);
}

std::optional<int64_t> ZipMember::modified_at() const {
  // The date packs 7 bits of years since 1980, 4 of month and 5 of day; the time packs 5 bits of
  // hour, 6 of minute and 5 of two-second steps. A date of 0x5A21 with a time of 0x6000 is
  // 2025-01-01 12:00:00, which gives 1735732800.
  const int64_t year = 1980 + (dos_date >> 9);
  const unsigned month = (dos_date >> 5) & 0x0F;
  const unsigned day = dos_date & 0x1F;
  const unsigned hour = dos_time >> 11;
  const unsigned minute = (dos_time >> 5) & 0x3F;
  const unsigned half_seconds = dos_time & 0x1F;
  // The bit fields can hold values that no calendar has, such as month 0 in an all-zero date or 30
  // two-second steps. The month is tested before days_in_month uses it as an index.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || half_seconds > 29) {
    return std::nullopt;
  }
  return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + half_seconds * 2;
}

namespace {

// The central directory read front to back through a buffer of fixed size, so that a directory
// of any length is never held whole.
class DirectoryReader {
 public:
  // Room for the largest variable part of one entry: three fields of up to 65535 bytes.
  static constexpr size_t kBufferSize = 256 * 1024;

  DirectoryReader(int fd, uint64_t offset, uint64_t size)
      : fd_(fd), offset_(offset), size_(size), buffer_(kBufferSize) {}

  uint64_t remaining() const { return size_ - consumed_; }

  // The next n bytes (n <= remaining() and kBufferSize), valid until the next call.
  Result<const unsigned char*> take(size_t n) {
    // Refills only when too little is left: with 20 bytes unread and 46 wanted, the 20 move to the
    // front and the rest of the buffer is filled behind them. The move is what ends the life of a
    // pointer returned earlier.
    if (end_ - start_ < n) {
      std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
      // Limited both by the free room and by the directory's end, so bytes after the directory are
      // never read. With n inside its documented limits, one refill is always enough.
      const size_t wanted =
          static_cast<size_t>(std::min<uint64_t>(buffer_.size() - end_, size_ - read_));
      if (auto read = read_at(fd_, offset_ + read_, buffer_.data() + end_, wanted); !read) {
        return std::unexpected(read.error());
      }
      end_ += wanted;
      read_ += wanted;
    }
    const unsigned char* bytes = buffer_.data() + start_;
    start_ += n;
    consumed_ += n;
    return bytes;
  }

 private:
  int fd_;
  uint64_t offset_;
  uint64_t size_;
  uint64_t read_ = 0;      // directory bytes read into the buffer so far
  uint64_t consumed_ = 0;  // directory bytes handed out so far
  std::vector<unsigned char> buffer_;
  // The unread bytes are those from start_ up to end_; their number is always read_ minus
  // consumed_.
  size_t start_ = 0;
  size_t end_ = 0;
};

}  // namespace

Status ZipReader::scan(int fd, const std::function<Status(ZipMember&&)>& visit) {
  struct stat metadata;
  if (fstat(fd, &metadata) != 0) return std::unexpected(archive_io_error_of_errno(errno));
  const uint64_t file_size = static_cast<uint64_t>(metadata.st_size);
  auto end = read_end_record(fd, file_size);
  if (!end) return std::unexpected(end.error());
  if (end->directory_size > end->directory_end ||
      end->directory_offset + end->directory_size > end->directory_end) {
    return std::unexpected(invalid("central directory out of range"));
  }
  // Data before the archive (a self-extractor) shifts every recorded offset.
  const uint64_t shift = end->directory_end - (end->directory_offset + end->directory_size);

  // With a recorded offset of 1000, a size of 200 and a directory that ends at 1500, the shift is
  // 300: the directory is read from 1300, and each member's offset grows by 300 as well.
  DirectoryReader directory(fd, end->directory_offset + shift, end->directory_size);
  for (uint64_t i = 0; i < end->entries; ++i) {
    // take() relies on its caller to ask for no more than remaining(), so both calls in this loop
    // are preceded by such a check.
    if (directory.remaining() < kCentralHeaderSize) {
      return std::unexpected(invalid("central directory is truncated"));
    }
    auto header = directory.take(kCentralHeaderSize);
    if (!header) return std::unexpected(header.error());
    const unsigned char* p = *header;
    if (le32(p) != kCentralHeaderSignature) {
      return std::unexpected(invalid("bad central directory entry"));
    }
    // Everything needed from the fixed header is copied out before the second take(), which may
    // move the buffer under p.
    const size_t name_length = le16(p + 28);
    const size_t extra_length = le16(p + 30);
    const size_t comment_length = le16(p + 32);
    ZipMember member;
    member.flags = le16(p + 8);
    member.method = le16(p + 10);
    member.dos_time = le16(p + 12);
    member.dos_date = le16(p + 14);
    member.crc32 = le32(p + 16);
    member.compressed_size = le32(p + 20);
    member.uncompressed_size = le32(p + 24);
    member.local_header_offset = le32(p + 42);
    if (name_length + extra_length + comment_length > directory.remaining()) {
      return std::unexpected(invalid("central directory is truncated"));
    }
    auto fields = directory.take(name_length + extra_length + comment_length);
    if (!fields) return std::unexpected(fields.error());
    member.stored_name.assign(reinterpret_cast<const char*>(*fields), name_length);
    // Name, extra data and comment lie one after the other in fields. A 32-bit value of all ones
    // means that the real one is in the ZIP64 field; the shift is added afterwards, so that it
    // applies to the final offset.
    apply_zip64_extra(*fields + name_length, extra_length, member,
                      member.uncompressed_size == 0xFFFFFFFF, member.compressed_size == 0xFFFFFFFF,
                      member.local_header_offset == 0xFFFFFFFF);
    member.local_header_offset += shift;
    if (auto visited = visit(std::move(member)); !visited) return visited;
  }
  return {};
}

Result<ZipReader> ZipReader::open(UniqueFd file) {
  ZipReader reader(std::move(file));
  // Collects the entries in archive order. If the walk fails halfway, the reader and the entries
  // gathered so far are dropped together.
  auto scanned = scan(reader.file_.get(), [&](ZipMember&& member) -> Status {
    reader.members_.push_back(std::move(member));
    return {};
  });
  if (!scanned) return std::unexpected(scanned.error());
  return reader;
}

const ZipMember* ZipReader::find(std::string_view name) const {
  // A linear search that decodes each name anew, so looking up many names costs a pass over the
  // list each time. Of duplicate names the earliest entry is answered.
  for (const ZipMember& member : members_) {
    if (member.name() == name) return &member;
  }
  return nullptr;
}

Result<ZipMemberStream> ZipReader::open_member(const ZipMember& member) const {
  if (member.is_encrypted()) return std::unexpected(archive_password_protected());
  unsigned char header[kLocalHeaderSize];
  RETURN_IF_ERROR(read_at(file_.get(), member.local_header_offset, header, sizeof header));
  if (le32(header) != kLocalHeaderSignature) return std::unexpected(invalid("bad local header"));
  CompressedStream in;
  in.fd = file_.get();
  // The lengths come from the local header because its extra data may differ from the directory's.
  // A header at 1300 with a name of 8 and extra data of 28 bytes puts the content at 1366. The
  // compressed size comes from the directory, since a local header may leave it zero.
  in.offset = member.local_header_offset + kLocalHeaderSize + le16(header + 26) + le16(header + 28);
  in.remaining = member.compressed_size;
  std::unique_ptr<ZipMemberStream::Decoder> decoder;
  switch (member.method) {
    case 0:
      decoder = std::make_unique<StoredDecoder>(std::move(in));
      break;
    case 8:
      decoder = std::make_unique<InflateDecoder>(std::move(in));
      break;
    case 12:
      decoder = std::make_unique<LibarchiveDecoder>(std::move(in), ARCHIVE_FILTER_BZIP2);
      break;
    case 14: {
      // ZIP's LZMA header (version, properties size, properties) becomes the .lzma header
      // (properties, uncompressed size) that the decoder reads.
      unsigned char lzma_header[9];
      if (in.remaining < sizeof lzma_header) return std::unexpected(invalid("short LZMA header"));
      RETURN_IF_ERROR(read_at(in.fd, in.offset, lzma_header, sizeof lzma_header));
      in.offset += sizeof lzma_header;
      in.remaining -= sizeof lzma_header;
      // The prefix comes to 13 bytes: 5 of properties, found after the 4 bytes of version and
      // length, and 8 of uncompressed size, lowest byte first. A size of 300 becomes 2C 01 and six
      // zeros.
      in.prefix.assign(reinterpret_cast<const char*>(lzma_header + 4), 5);
      for (int i = 0; i < 8; ++i) {
        in.prefix += static_cast<char>((member.uncompressed_size >> (8 * i)) & 0xFF);
      }
      decoder = std::make_unique<LibarchiveDecoder>(std::move(in), ARCHIVE_FILTER_LZMA);
      break;
    }
    case 93:
      decoder = std::make_unique<LibarchiveDecoder>(std::move(in), ARCHIVE_FILTER_ZSTD);
      break;
    case 95:
      decoder = std::make_unique<LibarchiveDecoder>(std::move(in), ARCHIVE_FILTER_XZ);
      break;
    default:
      return std::unexpected(
          archive_corrupted(fmt::format("Unsupported ZIP compression method ({})", member.method)));
  }
  return ZipMemberStream(member, std::move(decoder));
}

Result<void> ZipReader::read_member(const ZipMember& member, const ZipSink& sink) const {
  ASSIGN_OR_RETURN(auto stream, open_member(member));
  std::vector<char> buffer(kChunk);
  for (;;) {
    ASSIGN_OR_RETURN(auto n, stream.read(buffer.data(), buffer.size()));
    if (n == 0) return {};
    // Pieces reach the sink before the member's CRC-32 is known, so after an error the sink may
    // already hold part or all of the content and its owner must discard it.
    if (auto sent = sink({buffer.data(), n}); !sent) return sent;
  }
}

// Name, size and CRC-32 are copied, so the stream does not need the ZipMember afterwards.
ZipMemberStream::ZipMemberStream(const ZipMember& member, std::unique_ptr<Decoder> decoder)
    : name_(member.name()),
      size_(member.uncompressed_size),
      crc32_(member.crc32),
      running_crc_(crc32_z(0, nullptr, 0)),
      decoder_(std::move(decoder)) {}

// Defined here and not in the header, because destroying the decoder needs the complete Decoder
// type.
ZipMemberStream::ZipMemberStream(ZipMemberStream&&) noexcept = default;
ZipMemberStream& ZipMemberStream::operator=(ZipMemberStream&&) noexcept = default;
ZipMemberStream::~ZipMemberStream() = default;

Result<size_t> ZipMemberStream::read(char* out, size_t capacity) {
  // A capacity of 0 must not reach the decoder, whose 0 would be read as the end of the content.
  // After the checked end, further reads keep answering 0.
  if (capacity == 0 || finished_) return 0;
  auto n = decoder_->read(out, capacity);
  if (!n) return n;
  if (*n == 0) {
    // Reached only when the decoder has nothing more. A caller that stops as soon as it has the
    // recorded number of bytes skips both this check and the CRC-32 one.
    if (written_ != size_) {
      return std::unexpected(archive_corrupted(
          fmt::format("'{}' ends after {} of its {} bytes", name_, written_, size_)));
    }
    if (running_crc_ != crc32_) {
      return std::unexpected(archive_corrupted(fmt::format("'{}' fails its CRC-32 check", name_)));
    }
    finished_ = true;
    return 0;
  }
  // written_ never exceeds size_, so the subtraction cannot wrap. With 90 of 100 bytes written, a
  // piece of 20 is more than the 10 left and fails, although it already lies in out.
  if (*n > size_ - written_) {
    return std::unexpected(
        archive_corrupted(fmt::format("'{}' holds more than its recorded {} bytes", name_, size_)));
  }
  written_ += *n;
  running_crc_ =
      static_cast<uint32_t>(crc32_z(running_crc_, reinterpret_cast<const Bytef*>(out), *n));
  return n;
}

}  // namespace kendrivel::indexer
