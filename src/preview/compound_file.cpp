/*
 * Copies one named stream out of an OLE compound file held in memory. Opening checks the header,
 * then loads the sector allocation table, the directory and the mini table in that order, since
 * the last two are themselves chains followed through the first. A lookup then finds the directory
 * entry and gathers its bytes, either from regular sectors or, below the cutoff size, from 64-byte
 * pieces of the mini stream that the root entry points to. The file is only viewed, so its buffer
 * must outlive the reader, while the results own their bytes.
 */
#include "preview/compound_file.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "util/expected_macros.h"
#include "util/little_endian.h"

namespace kendrivel::preview {

namespace {

constexpr std::string_view kSignature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
// Sector numbers above this are markers, such as the end of a chain or a free sector, so every
// walk along a chain stops at the first one.
constexpr uint32_t kLastRegularSector = 0xFFFFFFFA;
constexpr size_t kHeaderSize = 512, kEntrySize = 128, kHeaderDifatEntries = 109;
constexpr uint8_t kStreamEntry = 2, kRootEntry = 5;

std::unexpected<Error> damaged_file() { return fail("damaged compound file"); }

class CompoundFile {
 public:
  static Result<CompoundFile> open(std::string_view file) {
    if (file.size() < kHeaderSize || !file.starts_with(kSignature)) {
      return fail("not an OLE compound file");
    }
    const uint16_t sector_shift = read_u16le(file, 0x1E), mini_shift = read_u16le(file, 0x20);
    // The shift is the exponent of the sector size: 9 gives 512 bytes, 12 gives 4096. With other
    // values refused, a sector holds a whole number of table words and of directory entries.
    if ((sector_shift != 9 && sector_shift != 12) || mini_shift != 6) return damaged_file();
    CompoundFile compound(file, size_t{1} << sector_shift);
    compound.major_version_ = read_u16le(file, 0x1A);
    compound.mini_cutoff_ = read_u32le(file, 0x38);
    RETURN_IF_ERROR(compound.read_allocation_table());
    ASSIGN_OR_RETURN(auto directory, compound.chain(read_u32le(file, 0x30), UINT64_MAX));
    compound.directory_ = std::move(directory);
    // A damaged mini table does not fail the opening: mini_fat_ stays empty, large streams can
    // still be read, and mini_chain refuses a small stream of one byte or more.
    auto mini_fat = compound.chain(read_u32le(file, 0x3C), UINT64_MAX);
    if (mini_fat) compound.mini_fat_ = words(*mini_fat);
    return compound;
  }

  Result<std::string> stream(std::string_view name) const {
    for (size_t at = 0; at + kEntrySize <= directory_.size(); at += kEntrySize) {
      const std::string_view entry = std::string_view(directory_).substr(at, kEntrySize);
      if (static_cast<uint8_t>(entry[0x42]) != kStreamEntry || !named(entry, name)) continue;
      uint64_t size = read_u32le(entry, 0x78);
      if (major_version_ >= 4) size |= uint64_t{read_u32le(entry, 0x7C)} << 32;
      // With a cutoff of 4096, a stream of 4096 bytes lies in regular sectors and one of 4095 in
      // the mini stream.
      if (size >= mini_cutoff_) return chain(read_u32le(entry, 0x74), size);
      ASSIGN_OR_RETURN(auto mini_stream, root_stream());
      return mini_chain(mini_stream, read_u32le(entry, 0x74), size);
    }
    return fail("no {} stream in the file", name);
  }

 private:
  CompoundFile(std::string_view file, size_t sector_size)
      : file_(file), sector_size_(sector_size) {}

  static std::vector<uint32_t> words(std::string_view bytes) {
    std::vector<uint32_t> values(bytes.size() / 4);
    for (size_t i = 0; i < values.size(); ++i) values[i] = read_u32le(bytes, i * 4);
    return values;
  }

  // The bytes of a regular sector, or nothing when it lies outside the file.
  std::optional<std::string_view> sector(uint32_t index) const {
    if (index > kLastRegularSector) return std::nullopt;
    // The header takes the place of one sector, so with 512-byte sectors index 2 covers bytes 1536
    // to 2047. The 64-bit arithmetic keeps a large index from wrapping round and passing the
    // bounds check.
    const uint64_t start = (uint64_t{index} + 1) * sector_size_;
    if (start + sector_size_ > file_.size()) return std::nullopt;
    return file_.substr(start, sector_size_);
  }

  // The allocation table, from the sectors that the header and the extension chain list.
  // Entries past the file's last sector describe nothing and are not read.
  Status read_allocation_table() {
    const size_t sectors = file_.size() / sector_size_;
    std::vector<uint32_t> table_sectors;
    for (size_t i = 0; i < kHeaderDifatEntries; ++i) {
      table_sectors.push_back(read_u32le(file_, 0x4C + 4 * i));
    }
    // The last word of an extension sector links to the next one, which leaves 127 table indexes
    // in 512 bytes.
    const size_t per_sector = sector_size_ / 4 - 1;
    // The size limit also ends an extension chain that loops, since each round adds indexes until
    // there are as many as the file has sectors.
    for (uint32_t next = read_u32le(file_, 0x44);
         next <= kLastRegularSector && table_sectors.size() < sectors;) {
      const auto bytes = sector(next);
      if (!bytes) return damaged_file();
      for (size_t i = 0; i < per_sector; ++i) table_sectors.push_back(read_u32le(*bytes, 4 * i));
      next = read_u32le(*bytes, 4 * per_sector);
    }
    for (uint32_t index : table_sectors) {
      if (fat_.size() >= sectors) break;
      // Unused slots hold markers. The order of the others must be kept, because fat_ is indexed
      // by sector number and each table sector describes the next run of numbers.
      if (index > kLastRegularSector) continue;
      const auto bytes = sector(index);
      if (!bytes) return damaged_file();
      const std::vector<uint32_t> entries = words(*bytes);
      fat_.insert(fat_.end(), entries.begin(), entries.end());
    }
    return {};
  }

  // The first `size` bytes along the chain that starts at `start` (the whole chain when it is
  // shorter and `size` is UINT64_MAX).
  Result<std::string> chain(uint32_t start, uint64_t size) const {
    std::string bytes;
    std::vector<bool> seen(fat_.size());
    for (uint32_t at = start; bytes.size() < size && at <= kLastRegularSector; at = fat_[at]) {
      // The check against fat_ must come before the loop step reads fat_[at]. A sector seen twice
      // means a loop, which would never end when the size is UINT64_MAX.
      if (at >= fat_.size() || seen[at]) return damaged_file();
      const auto data = sector(at);
      if (!data) return damaged_file();
      seen[at] = true;
      // The last sector is cut to what is still wanted: 700 bytes in 512-byte sectors are taken as
      // 512 and then 188.
      bytes.append(data->substr(
          0, static_cast<size_t>(std::min<uint64_t>(size - bytes.size(), data->size()))));
    }
    if (size != UINT64_MAX && bytes.size() < size) return damaged_file();
    return bytes;
  }

  // The mini stream is stored in regular sectors like a large stream, and is read whole here for
  // each small stream asked for.
  Result<std::string> root_stream() const {
    for (size_t at = 0; at + kEntrySize <= directory_.size(); at += kEntrySize) {
      const std::string_view entry = std::string_view(directory_).substr(at, kEntrySize);
      if (static_cast<uint8_t>(entry[0x42]) == kRootEntry) {
        return chain(read_u32le(entry, 0x74), read_u32le(entry, 0x78));
      }
    }
    return damaged_file();
  }

  // The same walk as in chain, but through mini_fat_ and within mini_stream, where piece 3 covers
  // bytes 192 to 255. The size is known here, so a chain that ends early is damage.
  Result<std::string> mini_chain(std::string_view mini_stream, uint32_t start,
                                 uint64_t size) const {
    constexpr size_t kMiniSector = 64;
    std::string bytes;
    std::vector<bool> seen(mini_fat_.size());
    for (uint32_t at = start; bytes.size() < size && at <= kLastRegularSector; at = mini_fat_[at]) {
      if (at >= mini_fat_.size() || seen[at] ||
          (uint64_t{at} + 1) * kMiniSector > mini_stream.size()) {
        return damaged_file();
      }
      seen[at] = true;
      bytes.append(mini_stream.substr(at * kMiniSector, static_cast<size_t>(std::min<uint64_t>(
                                                            size - bytes.size(), kMiniSector))));
    }
    if (bytes.size() < size) return damaged_file();
    return bytes;
  }

  // The entry's name, UTF-16 units of which only ASCII ones can match.
  static bool named(std::string_view entry, std::string_view name) {
    const size_t length = read_u16le(entry, 0x40);  // in bytes, the terminating zero included
    // Comparing lengths first rules out names that merely begin alike: "Workbook" needs (8 + 1) *
    // 2 = 18 bytes.
    if (length != (name.size() + 1) * 2) return false;
    for (size_t i = 0; i < name.size(); ++i) {
      const uint16_t unit = read_u16le(entry, 2 * i);
      const auto lower = [](uint32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
      if (lower(unit) != lower(static_cast<unsigned char>(name[i]))) return false;
    }
    return true;
  }

  std::string_view file_;
  size_t sector_size_;
  uint16_t major_version_ = 3;
  uint32_t mini_cutoff_ = 4096;
  // Each table gives, for a sector or mini sector number, the next number in its chain.
  std::vector<uint32_t> fat_, mini_fat_;
  std::string directory_;
};

}  // namespace

Result<std::string> read_compound_stream(std::string_view file, std::string_view name) {
  ASSIGN_OR_RETURN(auto compound, CompoundFile::open(file));
  return compound.stream(name);
}

}  // namespace kendrivel::preview
