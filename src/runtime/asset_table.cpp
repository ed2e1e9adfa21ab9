/*
 * Looks up embedded files by path, decompresses them and works out their MIME type. A request path
 * is cut and decoded, then tried as several table paths ending with the start page; the entry
 * found is unpacked in memory and typed by its leading bytes or its extension. Nothing is cached,
 * so each request decompresses its file again. The type lookup also works on its own for files
 * that are not in the table.
 */
#include "runtime/asset_table.h"

#include <brotli/decode.h>

#include <array>
#include <memory>

#include <spdlog/spdlog.h>

#include "net/url.h"
#include "util/expected_macros.h"

namespace kendrivel::runtime {

// The map holds views of the paths and pointers to the entries, so the array behind the span must
// outlive the table. If a path occurs twice, emplace keeps the first entry.
AssetTable::AssetTable(std::span<const AssetEntry> entries) {
  for (const auto& entry : entries) by_path_.emplace(entry.path, &entry);
}

const AssetEntry* AssetTable::find(std::string_view path) const {
  auto it = by_path_.find(path);
  return it == by_path_.end() ? nullptr : it->second;
}

namespace {

// A byte pattern expected at a fixed offset. Patterns containing zero bytes need an explicit
// length in the table, because a string_view made from a plain literal ends at the first zero.
struct Signature {
  std::string_view magic;
  size_t offset;
  std::string_view mime;
};

// The file kinds an interface build can hold; text formats are left to the extension table.
constexpr std::array<Signature, 14> kSignatures = {{
    {"\x89PNG\r\n\x1a\n", 0, "image/png"},
    {"\xff\xd8\xff", 0, "image/jpeg"},
    {"GIF87a", 0, "image/gif"},
    {"GIF89a", 0, "image/gif"},
    {"WEBP", 8, "image/webp"},
    {"BM", 0, "image/bmp"},
    {std::string_view("\x00\x00\x01\x00", 4), 0, "image/vnd.microsoft.icon"},
    {"wOFF", 0, "application/font-woff"},
    {"wOF2", 0, "application/font-woff"},
    {std::string_view("\x00\x01\x00\x00\x00", 5), 0, "application/font-sfnt"},
    {"OTTO", 0, "application/font-sfnt"},
    {std::string_view("\x00"
                      "asm",
                      4),
     0, "application/wasm"},
    {"%PDF", 0, "application/pdf"},
    {"PK\x03\x04", 0, "application/zip"},
}};

// Only the part after the last "/" is searched for a dot, so "/v1.2/readme" has no extension and
// yields application/octet-stream. The match is exact and case-sensitive, and an extension without
// a rule yields text/html: "a.tar.gz" is looked up as "gz" and ends there.
std::string_view extension_mime(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string_view ext = name.substr(dot + 1);
  struct Rule {
    std::string_view ext;
    std::string_view mime;
  };
  static constexpr Rule kRules[] = {
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
      {"bin", "application/octet-stream"},
  };
  for (const auto& rule : kRules) {
    if (rule.ext == ext) return rule.mime;
  }
  return "text/html";
}

}  // namespace

std::string_view sniff_mime_type(std::string_view bytes) {
  for (const auto& sig : kSignatures) {
    // The length is tested first because substr throws when the offset lies beyond the end. The
    // WebP pattern, four bytes at offset 8, thus needs at least 12 bytes.
    if (bytes.size() >= sig.offset + sig.magic.size() &&
        bytes.substr(sig.offset, sig.magic.size()) == sig.magic) {
      // RIFF containers other than WebP are not images of ours.
      if (sig.mime == "image/webp" && !bytes.starts_with("RIFF")) continue;
      return sig.mime;
    }
  }
  return {};
}

std::string mime_type_for(std::string_view path, std::string_view bytes) {
  // An SVG is text with no signature in the table, so its name decides and its bytes are not
  // examined.
  if (!path.ends_with(".svg")) {
    if (auto sniffed = sniff_mime_type(bytes); !sniffed.empty()) return std::string(sniffed);
  }
  return std::string(extension_mime(path));
}

Result<std::string> brotli_decompress(std::span<const unsigned char> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return fail("Failed to decompress asset: out of memory");
  std::string out;
  size_t available_in = compressed.size();
  const uint8_t* next_in = compressed.data();
  std::array<uint8_t, 65536> buffer;
  // Each round refills the same 64 KiB buffer while the decoder advances next_in and available_in
  // itself. An asset of 150000 bytes therefore takes at least three rounds.
  for (;;) {
    size_t available_out = buffer.size();
    uint8_t* next_out = buffer.data();
    auto status = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                &available_out, &next_out, nullptr);
    // Appended before the status is looked at, since the call that reports success can also
    // deliver the last bytes.
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    if (status == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (status == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // The whole input was handed over at the start, so a request for more means that the stream is
    // cut short.
    if (status == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      return fail("Failed to decompress asset: truncated stream");
    }
    return fail("Failed to decompress asset: {}",
                BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
  }
}

Result<Asset> get_asset(const AssetTable& table, std::string_view request_path) {
  // Cut before decoding, so an encoded "%3F" stays part of the name instead of starting a query.
  std::string_view raw = request_path.substr(0, request_path.find_first_of("?#"));
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = net::percent_decode(raw);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  // The path has lost its leading "/" by now, so each candidate adds its own. "/settings/" is
  // tried as "/settings", "/settings.html", "/settings/index.html" and last "/index.html".
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                    "/index.html"};
  const AssetEntry* entry = nullptr;
  for (size_t i = 0; i < std::size(candidates) && entry == nullptr; ++i) {
    entry = table.find(candidates[i]);
    if (entry == nullptr && i + 1 < std::size(candidates)) {
      spdlog::debug("get_asset: {} not found; fallback to {}", candidates[i], candidates[i + 1]);
    }
  }
  if (entry == nullptr) return fail(ErrorCode::kNotFound, "asset not found: {}", path);

  ASSIGN_OR_RETURN(auto bytes, brotli_decompress(entry->brotli), std::string(entry->path));
  Asset asset;
  // The table's path, not the requested one, so a request that fell back to the start page gets
  // the start page's type.
  asset.path = std::string(entry->path);
  asset.mime_type = mime_type_for(asset.path, bytes);
  asset.bytes = std::move(bytes);
  return asset;
}

}  // namespace kendrivel::runtime
