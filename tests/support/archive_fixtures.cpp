/*
 * Makes ZIP archives for tests and reads an archive's listing back through the indexer. Small
 * archives with chosen names, methods, stamps and sizes go through a Python script, fed by a JSON
 * spec and run in a shell; archives with a large number of empty members are written straight from
 * C++ as ZIP64. Both writers return nothing and report failure as a fatal gtest assertion, which
 * leaves only the helper itself, so a caller carries on unless it checks for it.
 */
#include "support/archive_fixtures.h"

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kendrivel::testing {
namespace {

// Builds the ZIP by hand, so that names, stamps and methods are stored exactly as asked.
constexpr const char* kZipWriter = R"py(
import struct, sys, zlib, bz2, lzma, subprocess, json
spec = json.load(open(sys.argv[2]))
out = open(sys.argv[1], 'wb')
central = b''
for m in spec:
    name = bytes.fromhex(m['name_hex'])
    data = m['content'].encode()
    method = m['method']
    if method == 0: packed = data
    elif method == 8:
        c = zlib.compressobj(9, zlib.DEFLATED, -15); packed = c.compress(data) + c.flush()
    elif method == 12: packed = bz2.compress(data)
    elif method == 14:
        props = lzma._encode_filter_properties({'id': lzma.FILTER_LZMA1})
        raw = lzma.compress(data, format=lzma.FORMAT_RAW, filters=[{'id': lzma.FILTER_LZMA1}])
        packed = struct.pack('<BBH', 9, 4, len(props)) + props + raw
    elif method == 93:
        packed = subprocess.run(['zstd', '-q', '-c'], input=data, capture_output=True, check=True).stdout
    elif method == 95: packed = lzma.compress(data, format=lzma.FORMAT_XZ)
    y, mo, d, h, mi, s = [int(x) for x in m['date_time'].split(',')]
    dos_date = ((y - 1980) << 9) | (mo << 5) | d
    dos_time = (h << 11) | (mi << 5) | (s // 2)
    flags = 0x800 if m['utf8_flag'] else 0
    crc = zlib.crc32(data)
    size = len(data) if m['declared_size'] < 0 else m['declared_size']
    offset = out.tell()
    out.write(struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, flags, method, dos_time, dos_date,
                          crc, len(packed), size, len(name), 0) + name + packed)
    central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, flags, method, dos_time,
                           dos_date, crc, len(packed), size, len(name), 0, 0, 0, 0, 0,
                           offset) + name
start = out.tell()
out.write(central)
out.write(struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(spec), len(spec), len(central), start, 0))
)py";

}  // namespace

// The directory sits between single quotes, so its path must hold none. The command's output is
// discarded; a failure shows only its text.
void run_in(const std::filesystem::path& dir, const std::string& command) {
  std::string full = fmt::format("cd '{}' && ( {} ) >/dev/null 2>&1", dir.string(), command);
  ASSERT_EQ(std::system(full.c_str()), 0) << command;
}

std::string hex(const std::string& bytes) {
  std::string out;
  // Unsigned, so that a byte above 0x7f gives two digits: 0xc3 becomes "c3", not a negative
  // number.
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

// The date is six comma-separated numbers, "2020,1,2,3,4,5", from 1980 on; the script halves the
// seconds, so an odd one is rounded down. The declared size is left at its default: a negative one
// makes the script store the real length.
CraftedMember crafted(const std::string& name, const std::string& content, int method,
                      const std::string& date_time, bool utf8_flag) {
  CraftedMember member;
  member.name_hex = hex(name);
  member.content = content;
  member.method = method;
  member.date_time = date_time;
  member.utf8_flag = utf8_flag;
  return member;
}

void write_crafted_zip(const std::filesystem::path& path,
                       const std::vector<CraftedMember>& members) {
  TempDir scratch;
  write_file(scratch / "writer.py", kZipWriter);
  std::string spec = "[";
  for (const CraftedMember& m : members) {
    if (spec.size() > 1) spec += ",";
    // Names travel as hex, so any bytes survive the JSON. Content is pasted in unescaped and must
    // already be valid inside a JSON string.
    spec += fmt::format(
        R"({{"name_hex":"{}","content":"{}","method":{},"date_time":"{}","utf8_flag":{},)"
        R"("declared_size":{}}})",
        m.name_hex, m.content, m.method, m.date_time, m.utf8_flag ? "true" : "false",
        m.declared_size);
  }
  spec += "]";
  write_file(scratch / "spec.json", spec);
  // The script runs inside the scratch directory, so a relative target has to be made absolute
  // first.
  run_in(scratch.path(), fmt::format("/usr/bin/python3 writer.py '{}' spec.json",
                                     std::filesystem::absolute(path).string()));
}

namespace {

// Little-endian fields appended to a byte string.
struct LittleEndian {
  std::string& out;
  LittleEndian& u16(uint16_t v) { return bytes(v, 2); }
  LittleEndian& u32(uint32_t v) { return bytes(v, 4); }
  LittleEndian& u64(uint64_t v) { return bytes(v, 8); }
  LittleEndian& text(std::string_view s) {
    out.append(s);
    return *this;
  }
  // Lowest byte first: 0x04034b50 is appended as 50 4b 03 04.
  LittleEndian& bytes(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return *this;
  }
};

}  // namespace

// The count must not exceed 10,000,000: from there on a number takes eight digits and the name
// outgrows the fixed name size, which every offset relies on.
void write_empty_members_zip(const std::filesystem::path& path, uint32_t count) {
  constexpr uint16_t kDosTime = 0, kDosDate = (40 << 9) | (1 << 5) | 1;  // 2020-01-01
  constexpr uint64_t kNameSize = 8, kLocalSize = 30 + kNameSize, kCentralSize = 46 + kNameSize;
  std::ofstream file(path, std::ios::binary);
  std::string record;
  LittleEndian out{record};
  auto flush = [&] {
    file << record;
    record.clear();
  };
  // Written in two passes from the member numbers, so that nothing of the size of the archive
  // is held in the test's memory.
  for (uint32_t i = 0; i < count; ++i) {
    out.u32(0x04034b50).u16(20).u16(0).u16(0).u16(kDosTime).u16(kDosDate).u32(0).u32(0).u32(0);
    out.u16(kNameSize).u16(0).text(fmt::format("f{:07}", i));
    flush();
  }
  for (uint32_t i = 0; i < count; ++i) {
    out.u32(0x02014b50).u16(45).u16(20).u16(0).u16(0).u16(kDosTime).u16(kDosDate);
    out.u32(0).u32(0).u32(0).u16(kNameSize).u16(0).u16(0).u16(0).u16(0).u32(0);
    // Local records are all 38 bytes long, so member 2 starts at 76.
    out.u32(static_cast<uint32_t>(i * kLocalSize)).text(fmt::format("f{:07}", i));
    flush();
  }
  // For three members the directory starts at 114 and takes 162 bytes, which puts the ZIP64 end
  // record at 276.
  const uint64_t directory_offset = count * kLocalSize;
  const uint64_t directory_size = count * kCentralSize;
  // The 44 counts the bytes of this record after its signature and the size field itself.
  out.u32(0x06064b50).u64(44).u16(45).u16(45).u32(0).u32(0).u64(count).u64(count);
  out.u64(directory_size).u64(directory_offset);
  out.u32(0x07064b50).u32(0).u64(directory_offset + directory_size).u32(1);
  // Fields filled with ones send the reader to the ZIP64 record, whose 64-bit count can pass
  // 65,535.
  out.u32(0x06054b50).u16(0).u16(0).u16(0xFFFF).u16(0xFFFF).u32(0xFFFFFFFF).u32(0xFFFFFFFF);
  out.u16(0);
  flush();
  // Stream errors stick, so this one check also catches a failed open or an earlier failed write.
  ASSERT_TRUE(file.flush()) << path;
}

// On an error the entries gathered so far are dropped and only the error is returned.
Result<std::vector<indexer::ArchiveEntry>> listed_entries(const std::filesystem::path& archive) {
  std::vector<indexer::ArchiveEntry> entries;
  auto listed = indexer::read_archive_entries(archive, [&](indexer::ArchiveEntry entry) -> Status {
    entries.push_back(std::move(entry));
    return {};
  });
  if (!listed) return std::unexpected(listed.error());
  return entries;
}

}  // namespace kendrivel::testing
