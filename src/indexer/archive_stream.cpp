/*
 * Reads tar archives and 7z through libarchive as a forward-only stream. The order is open, then
 * next for each entry, then optionally read_data for the entry next just gave. Calls that may
 * convert names run under a UTF-8 locale set for the current thread alone. Failures reported by
 * libarchive go through reader_error, which sorts them into password protected or corrupted.
 */
#include "indexer/archive_stream.h"

#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include <fmt/format.h>

#include "util/text.h"
#include "util/utf8.h"

namespace kendrivel::indexer {
namespace {

// 64 KiB, the amount libarchive requests from the file in one read.
constexpr size_t kBlockSize = 64 * 1024;

// libarchive converts names (7z stores UTF-16, pax stores UTF-8) through the thread's locale;
// under the "C" locale every non-ASCII name fails, so its calls run in C.UTF-8.
class ScopedUtf8Locale {
 public:
  ScopedUtf8Locale() {
    // Created once and kept for the life of the process. If the system lacks C.UTF-8, newlocale
    // answers 0 and the thread's locale is left as it was.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 != static_cast<locale_t>(0)) previous_ = uselocale(utf8);
  }
  ~ScopedUtf8Locale() {
    if (previous_ != static_cast<locale_t>(0)) uselocale(previous_);
  }
  // A copy would restore the previous locale a second time, at the wrong moment.
  ScopedUtf8Locale(const ScopedUtf8Locale&) = delete;
  ScopedUtf8Locale& operator=(const ScopedUtf8Locale&) = delete;

 private:
  locale_t previous_ = static_cast<locale_t>(0);
};

// Catches encryption that is reported only in the wording of an error, in upper or lower case.
bool mentions_password(std::string_view text) {
  const std::string lower = ascii_lower(text);
  return lower.find("password") != std::string::npos ||
         lower.find("passphrase") != std::string::npos;
}

const char* compression_name(int filter) {
  switch (filter) {
    case ARCHIVE_FILTER_GZIP:
      return "gzip";
    case ARCHIVE_FILTER_BZIP2:
      return "bzip2";
    case ARCHIVE_FILTER_XZ:
      return "xz";
    default:
      return "uncompressed";
  }
}

}  // namespace

Result<ArchiveStream> ArchiveStream::open(const std::filesystem::path& path, ArchiveKind kind) {
  ScopedUtf8Locale locale;
  ArchiveStream stream;
  archive* a = stream.reader_.get();
  // 7z returns before expected_filter_ is assigned, as the compression check in next() concerns
  // tar only.
  if (kind == ArchiveKind::kSevenZip) {
    archive_read_support_format_7zip(a);
    if (archive_read_open_filename(a, path.c_str(), kBlockSize) != ARCHIVE_OK) {
      return std::unexpected(stream.reader_error());
    }
    return stream;
  }
  archive_read_support_format_tar(a);
  // Lets a file of zero bytes read as an archive without entries instead of an unknown format.
  archive_read_support_format_empty(a);
  // Enables only the filter the name calls for and records it for next() to compare.
  switch (kind) {
    case ArchiveKind::kTarGz:
      archive_read_support_filter_gzip(a);
      stream.expected_filter_ = ARCHIVE_FILTER_GZIP;
      break;
    case ArchiveKind::kTarBz2:
      archive_read_support_filter_bzip2(a);
      stream.expected_filter_ = ARCHIVE_FILTER_BZIP2;
      break;
    case ArchiveKind::kTarXz:
      archive_read_support_filter_xz(a);
      stream.expected_filter_ = ARCHIVE_FILTER_XZ;
      break;
    default:
      stream.expected_filter_ = ARCHIVE_FILTER_NONE;
      break;
  }
  // Opened here so that a missing or unreadable file fails with the system's error. libarchive
  // does not close a descriptor given this way, so the stream keeps it.
  stream.file_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!stream.file_.valid()) return std::unexpected(archive_io_error_of_errno(errno));
  if (archive_read_open_fd(a, stream.file_.get(), kBlockSize) != ARCHIVE_OK) {
    return std::unexpected(stream.reader_error());
  }
  return stream;
}

// Answers nullptr at the end. Moving on skips unread data of the current entry and reuses its
// storage, so an earlier entry pointer must not be kept.
Result<archive_entry*> ArchiveStream::next() {
  ScopedUtf8Locale locale;
  int status = archive_read_next_header(reader_.get(), &current_);
  if (status == ARCHIVE_EOF) return nullptr;
  if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return std::unexpected(reader_error());
  // A plain tar named "a.tar.gz" still opens; it fails here, at its first entry, with "the data is
  // uncompressed, not gzip as the file name says".
  if (expected_filter_ && archive_filter_code(reader_.get(), 0) != *expected_filter_) {
    return std::unexpected(
        archive_corrupted(fmt::format("the data is {}, not {} as the file name says",
                                      compression_name(archive_filter_code(reader_.get(), 0)),
                                      compression_name(*expected_filter_))));
  }
  return current_;
}

Result<void> ArchiveStream::read_data(const std::function<Result<void>(std::string_view)>& sink) {
  ScopedUtf8Locale locale;
  for (;;) {
    const void* block;
    size_t size;
    la_int64_t offset;
    // The block lies in libarchive's memory and lasts only until the next read, so the sink must
    // use or copy it before returning.
    int status = archive_read_data_block(reader_.get(), &block, &size, &offset);
    if (status == ARCHIVE_EOF) return {};
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      return std::unexpected(reader_error(current_));
    }
    if (auto sent = sink({static_cast<const char*>(block), size}); !sent) return sent;
  }
}

Error ArchiveStream::reader_error(archive_entry* entry) const {
  const char* text = archive_error_string(reader_.get());
  std::string message = text ? text : "unreadable archive";
  // Before a format is chosen libarchive cannot be asked about encryption.
  bool encrypted = (archive_format(reader_.get()) != 0 &&
                    archive_read_has_encrypted_entries(reader_.get()) > 0) ||
                   (entry != nullptr && archive_entry_is_encrypted(entry));
  if (encrypted || mentions_password(message)) return archive_password_protected();
  return archive_corrupted(std::move(message));
}

// The stored bytes come first and the UTF-8 form is a fallback for when they are not available.
// The result is a copy, since the pointers belong to the entry.
std::optional<std::string> entry_path_bytes(archive_entry* entry) {
  ScopedUtf8Locale locale;
  if (const char* raw = archive_entry_pathname(entry)) return std::string(raw);
  if (const char* utf8 = archive_entry_pathname_utf8(entry)) return std::string(utf8);
  return std::nullopt;
}

std::optional<std::string> entry_path_text(archive_entry* entry) {
  std::optional<std::string> bytes = entry_path_bytes(entry);
  if (!bytes) return std::nullopt;
  return lossy_utf8(*bytes);
}

}  // namespace kendrivel::indexer
