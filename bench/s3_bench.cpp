// The S3 connector's enumeration against `rclone lsf -R` over one S3 server on loopback: s3rver
// behind the signature-checking proxy of tests/network/s3_peer, holding 100,000 keys in 100
// folders. The keys are written straight into s3rver's data folder in its own layout, which
// takes seconds where 100,000 uploads would take many minutes. Prints both times and the ratio
// (our time / rclone's; target at most 1.5).
//
//   build/release/bench/s3_bench [WORK_DIR]      (default: a folder under /var/tmp)

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "net/curl_http_client.h"
#include "network/s3_connector.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kendrivel::network::ConnectorSettings;
using kendrivel::network::S3Connector;

constexpr const char* kBucket = "bench";
constexpr const char* kRegion = "eu-central-1";
constexpr const char* kKey = "S3RVER";  // the access key id and the secret alike

pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", args[0]);
    std::exit(1);
  }
  return pid;
}

double run_seconds(const std::string& command) {
  auto start = Clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// 100 folders of 1,000 one-byte objects, as s3rver's file store keeps them: the object's bytes
// and their MD5 beside it (which s3rver would otherwise write on the first read).
void make_bucket(const fs::path& data) {
  const fs::path bucket = data / kBucket;
  if (fs::exists(data / "done")) return;
  for (int dir = 0; dir < 100; ++dir) {
    const fs::path folder = bucket / fmt::format("dir{:03}", dir);
    fs::create_directories(folder);
    for (int file = 0; file < 1000; ++file) {
      const std::string stem = (folder / fmt::format("file{:04}.dat", file)).string();
      std::ofstream(stem + "._S3rver_object") << "x";
      std::ofstream(stem + "._S3rver_object.md5") << "9dd4e461268c8034f5c8564e155c67a6";
    }
  }
  std::ofstream(data / "done") << "";
}

void wait_until_listening(const std::string& url) {
  for (int attempt = 0; attempt < 600; ++attempt) {
    if (std::system(fmt::format("curl -s -o /dev/null {}", url).c_str()) == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::fprintf(stderr, "the S3 server did not start\n");
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::path("/var/tmp/kendrivel-s3-bench");
  const fs::path data = work / "data";
  make_bucket(data);

  const int port = 49000 + static_cast<int>(getpid() % 1000);
  const std::string peer = KENDRIVEL_SOURCE_DIR "/tests/network/s3_peer";
  pid_t server = spawn({"node", "--openssl-legacy-provider", peer + "/server.js",
                        std::to_string(port), std::to_string(port + 1000), data.string(), kRegion,
                        kBucket});
  const std::string endpoint = fmt::format("http://127.0.0.1:{}", port);
  wait_until_listening(endpoint);

  // rclone's remote "x" from the environment alone.
  setenv("RCLONE_CONFIG_X_TYPE", "s3", 1);
  setenv("RCLONE_CONFIG_X_PROVIDER", "Other", 1);
  setenv("RCLONE_CONFIG_X_ACCESS_KEY_ID", kKey, 1);
  setenv("RCLONE_CONFIG_X_SECRET_ACCESS_KEY", kKey, 1);
  setenv("RCLONE_CONFIG_X_REGION", kRegion, 1);
  setenv("RCLONE_CONFIG_X_ENDPOINT", endpoint.c_str(), 1);
  setenv("RCLONE_CONFIG_X_FORCE_PATH_STYLE", "true", 1);
  // rclone's S3 client cannot load a CA bundle from the environment with its own transport, and
  // the server speaks plain HTTP.
  unsetenv("AWS_CA_BUNDLE");
  const fs::path listing = work / "rclone-listing.txt";
  const std::string rclone_list = fmt::format("rclone lsf -R x:{} > '{}'", kBucket, listing.string());

  auto client = std::make_shared<kendrivel::net::CurlHttpClient>();
  S3Connector connector({client, client});
  const ConnectorSettings settings{
      .config = {{"bucket", kBucket}, {"region", kRegion}, {"access_key_id", kKey},
                 {"endpoint_url", endpoint}, {"allow_insecure", true}, {"path_style", true}},
      .secrets = {{"secret_access_key", kKey}}};

  // Once each beforehand, so that both timed runs find the server's files in the page cache.
  run_seconds(rclone_list);
  size_t entries = 0;
  size_t pages = 0;
  auto start = Clock::now();
  std::optional<std::string> cursor;
  do {
    auto page = connector.enumerate(settings, cursor);
    if (!page) {
      std::fprintf(stderr, "enumerate: %s\n", page.error().message().c_str());
      std::exit(1);
    }
    entries += page->entries.size();
    ++pages;
    cursor = page->cursor;
  } while (cursor);
  const double ours = std::chrono::duration<double>(Clock::now() - start).count();
  const double rclone = run_seconds(rclone_list);
  size_t rclone_entries = 0;
  std::ifstream lines(listing);
  for (std::string line; std::getline(lines, line);) ++rclone_entries;

  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);

  std::printf("enumerate: ours %zu entries in %zu pages %.2f s, rclone lsf -R %zu entries %.2f s, "
              "ratio %.2f\n",
              entries, pages, ours, rclone_entries, rclone, ours / rclone);
  return 0;
}
