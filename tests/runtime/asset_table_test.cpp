/*
 * Checks how a request path becomes an embedded file with its bytes and MIME type. Most tests
 * compress small pages with Brotli into a table of their own, then look requests up and compare
 * the entry chosen through the fallbacks. MIME detection and decompression of a broken stream are
 * also called directly. The last test uses the table built into the program and checks the order
 * of scripts and styles in its start page.
 */
#include "runtime/asset_table.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

#include "runtime/app_context.h"

namespace kendrivel::runtime {
namespace {

std::vector<unsigned char> compress(std::string_view text) {
  // The size goes in as the room available and comes back as the length written, which is why the
  // buffer is cut to it afterwards.
  size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<unsigned char> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

using Files = std::vector<std::pair<std::string, std::string>>;

class Fixture {
 public:
  explicit Fixture(const Files& files) {
    for (auto& [path, content] : files) {
      paths_.push_back(path);
      data_.push_back(compress(content));
    }
    // The entries are built in a second pass, once both vectors have stopped growing, so no
    // reallocation can move the strings and buffers they are built from.
    for (size_t i = 0; i < paths_.size(); ++i) entries_.push_back({paths_[i], data_[i]});
  }
  AssetTable table() const { return AssetTable(entries_); }

 private:
  std::vector<std::string> paths_;
  std::vector<std::vector<unsigned char>> data_;
  std::vector<AssetEntry> entries_;
};

TEST(AssetTable, RequestsFindTheirEntryThroughTheFallbacks) {
  Fixture fixture(Files{{"/index.html", "<html>start</html>"},
                        {"/about.html", "<html>about</html>"},
                        {"/docs/index.html", "<html>docs</html>"},
                        {"/a b.js", "export {}"},
                        {"/app.js", "export {}"}});
  const AssetTable table = fixture.table();
  struct Case {
    const char* request;
    const char* served;
  };
  // An exact name is served as it stands; otherwise /about finds /about.html and /docs finds
  // /docs/index.html. The query and fragment are dropped and %20 is decoded before the lookup. A
  // path that matches nothing, such as /settings/tabs or one with "..", gets the start page, so
  // the interface can handle its own routes.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/a%20b.js", "/a b.js"},
      {"/app.js?v=3#top", "/app.js"},
      {"/settings/tabs", "/index.html"},
      {"/../../etc/passwd", "/index.html"},
  };
  for (const auto& c : cases) {
    auto asset = get_asset(table, c.request);
    ASSERT_TRUE(asset) << c.request;
    EXPECT_EQ(asset->path, c.served) << c.request;
  }
  auto start = get_asset(table, "/settings/tabs");
  EXPECT_EQ(start->bytes, "<html>start</html>");
  EXPECT_EQ(start->mime_type, "text/html");
}

TEST(AssetTable, MissingStartPageIsTheOnlyFailure) {
  Fixture fixture(Files{{"/app.js", "export {}"}});
  // With no /index.html the last fallback fails too, and the error names the request without its
  // leading slash. The entry that does exist is still served.
  auto asset = get_asset(fixture.table(), "/nothing");
  ASSERT_FALSE(asset);
  EXPECT_EQ(asset.error().message(), "asset not found: nothing");
  EXPECT_TRUE(get_asset(fixture.table(), "/app.js"));
}

TEST(AssetTable, MimeTypeFromContentThenExtension) {
  const std::string png("\x89PNG\r\n\x1a\nrest", 12);
  struct Case {
    const char* path;
    std::string bytes;
    const char* mime;
  };
  // A PNG signature decides the type even under the unknown extension .zzz, but .svg wins over the
  // same bytes. Where the content says nothing the extension decides: an unknown one such as
  // .weird gives text/html, while a path with no extension gives application/octet-stream.
  const Case cases[] = {
      {"/x.css", "body{}", "text/css"},
      {"/x.styl", "a", "text/css"},
      {"/x.js", "let a", "text/javascript"},
      {"/x.mjs", "let a", "text/javascript"},
      {"/_app/version.json", "{}", "application/json"},
      {"/x.jsonld", "{}", "application/ld+json"},
      {"/x.csv", "a,b", "text/csv"},
      {"/x.txt", "hi", "text/plain"},
      {"/x.svg", "<svg/>", "image/svg+xml"},
      {"/x.svg", png, "image/svg+xml"},  // never sniffed
      {"/favicon.png", png, "image/png"},
      {"/unknown.zzz", png, "image/png"},
      {"/fonts/Satoshi-Variable.woff2", "wOF2....", "application/font-woff"},
      {"/x.ico", std::string("\x00\x00\x01\x00", 4), "image/vnd.microsoft.icon"},
      {"/x.bin", "abc", "application/octet-stream"},
      {"/noextension", "abc", "application/octet-stream"},
      {"/x.weird", "abc", "text/html"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.path, c.bytes), c.mime) << c.path;
}

TEST(AssetTable, CorruptStreamIsReported) {
  const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(brotli_decompress(garbage));
}

TEST(AssetTable, EmbeddedInterfaceServesItsStartPage) {
  auto context = generate_context();
  ASSERT_TRUE(context) << context.error().message();
  auto start = get_asset(context->assets, "/");
  ASSERT_TRUE(start);
  EXPECT_EQ(start->mime_type, "text/html");
  // The start-up script comes before any stylesheet of the page. The module comes first, so
  // that it compiles while the head is read; as a module it runs only after the page is read.
  size_t script = start->bytes.find("kendrivel-theme-id");
  // npos is the largest size_t, so without this check a missing script would still satisfy the
  // comparison with the module's position below.
  ASSERT_NE(script, std::string::npos);
  EXPECT_LT(script, start->bytes.find("<link rel=\"stylesheet\""));
  EXPECT_LT(start->bytes.find("<script type=\"module\""), script);
  // The sizes are matched as exact text, so reordering the keys or adding a space in the page
  // fails here as much as changing a number.
  EXPECT_NE(start->bytes.find("{\"small\":13,\"medium\":16,\"large\":18,\"xlarge\":20}"),
            std::string::npos);
  EXPECT_EQ(get_asset(context->assets, "/favicon.png")->mime_type, "image/png");
}

}  // namespace
}  // namespace kendrivel::runtime
