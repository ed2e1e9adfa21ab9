/*
 * Builds signed release fixtures by running the minisign and tar programs. The ReleaseSigner
 * constructor leaves release.pub and release.key in its folder; public_key() reads the first and
 * sign() the second, so both need that folder to stay in place. make_archive() yields a file for
 * sign(), and release_manifest() puts the resulting signature beside a version and URL.
 */
#include "support/signed_releases.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/process.h"

namespace kendrivel::testing {
namespace {

void run(std::vector<std::string> argv) {
  // Copied before argv is moved into the child, since the error message still needs the name.
  const std::string program = argv.front();
  ChildProcess child(std::move(argv));
  auto code = child.wait(std::chrono::seconds(30));
  if (code != 0) throw std::runtime_error(program + " failed: " + child.stderr_text());
}

// Takes three bytes as one 24-bit number and emits four 6-bit digits; a tail of one or two bytes
// is padded with '='. "Man" becomes "TWFu", "Ma" becomes "TWE=" and "M" becomes "TQ=="; empty
// input stays empty.
std::string base64_of(const std::string& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 because size() - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  if (size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

ReleaseSigner::ReleaseSigner(const std::filesystem::path& dir) : dir_(dir) {
  std::filesystem::create_directories(dir_);
  run({"minisign", "-G", "-W", "-p", (dir_ / "release.pub").string(), "-s",
       (dir_ / "release.key").string()});
}

std::string ReleaseSigner::public_key() const { return base64_of(file_text(dir_ / "release.pub")); }

std::filesystem::path ReleaseSigner::make_archive(const std::string& file_name,
                                                  const std::string& name,
                                                  const std::string& content) const {
  const std::filesystem::path content_dir = dir_ / (file_name + ".content");
  std::filesystem::create_directories(content_dir);
  {
    // The enclosing block closes the stream, and so flushes the content, before tar reads the
    // file.
    std::ofstream out(content_dir / name, std::ios::binary | std::ios::trunc);
    out << content;
  }
  std::filesystem::permissions(content_dir / name, std::filesystem::perms(0755));
  const std::filesystem::path archive = dir_ / file_name;
  // With -C the member is stored as plain `name`, without the path of the temporary folder.
  run({"tar", "-czf", archive.string(), "-C", content_dir.string(), name});
  return archive;
}

std::string ReleaseSigner::sign(const std::filesystem::path& file) const {
  const std::filesystem::path signature = file.string() + ".minisig";
  // A signature from an earlier call goes first, so the text read below comes from this run.
  std::filesystem::remove(signature);
  run({"minisign", "-S", "-s", (dir_ / "release.key").string(), "-m", file.string(), "-x",
       signature.string()});
  return base64_of(file_text(signature));
}

Json release_manifest(const std::string& version, const std::string& url,
                      const std::string& signature, const std::string& notes,
                      const std::string& pub_date) {
  Json manifest{{"version", version}, {"url", url}, {"signature", signature}};
  // Empty notes or date leave their key out instead of storing an empty string.
  if (!notes.empty()) manifest["notes"] = notes;
  if (!pub_date.empty()) manifest["pub_date"] = pub_date;
  return manifest;
}

}  // namespace kendrivel::testing
