// The WebDAV connector against the peers on one rclone WebDAV server on loopback: a full listing
// of 100,100 entries against `rclone lsf -R` over WebDAV, and a 200 MB download and upload
// against curl. Prints each time, the listing ratio (our time / rclone's; target at most 1.5),
// the transfer speed ratios (our speed / curl's; target at least 0.8) and the
// process's peak memory before and after the transfers.
//
//   build/release/bench/webdav_bench [WORK_DIR]      (default: a folder under /var/tmp)

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "network/webdav_connector.h"

// Prepares files under the work folder, starts the server as a child process and times both sides
// against it from a single thread, so no two measurements overlap. Shell commands are timed by
// run_seconds and in-process connector calls by time_seconds, both on the steady clock. The server
// must be up before the first request, and one untimed listing precedes the timed ones. A failed
// step ends the program before any result is printed.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kendrivel::network::ConnectorSettings;
using kendrivel::network::WebDavConnector;

pid_t spawn(const std::vector<std::string>& argv) {
  // The pointers borrow from the strings in argv, which outlive the call; the closing null marks
  // the end of the list.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp returns the error number itself rather than -1, so anything but 0 is a failure.
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", args[0]);
    std::exit(1);
  }
  return pid;
}

// The time covers the shell's own start and any $(...) inside the command, not just the main
// program.
double run_seconds(const std::string& command) {
  auto start = Clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

template <typename Fn>
double time_seconds(Fn&& fn) {
  auto start = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Linux gives ru_maxrss in KiB, hence the division. It is a high-water mark that never falls, and
// RUSAGE_SELF leaves out the curl and rclone children.
long peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

void make_tree(const fs::path& root) {
  if (fs::exists(root / "done")) return;
  for (int dir = 0; dir < 100; ++dir) {
    fs::path folder = root / fmt::format("dir{:03}", dir);
    fs::create_directories(folder);
    for (int file = 0; file < 1000; ++file) {
      std::ofstream(folder / fmt::format("file{:04}.dat", file)) << "x";
    }
  }
  // Written last, so a tree whose building was interrupted has no marker and is filled again on
  // the next run.
  std::ofstream(root / "done") << "";
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::path("/var/tmp/kendrivel-webdav-bench");
  const fs::path served = work / "served";
  make_tree(served / "tree");
  const fs::path big = work / "big.bin";
  // 200u << 20 is 209,715,200, the count given to head; a file cut short by an interrupted run has
  // another size and is made again.
  if (!fs::exists(big) || fs::file_size(big) != 200u << 20) {
    run_seconds(fmt::format("head -c 209715200 /dev/urandom > '{}'", big.string()));
  }
  fs::create_directories(served / "up");
  fs::copy_file(big, served / "big.bin", fs::copy_options::overwrite_existing);

  // Ports run from 47000 to 48999 by process id: 12345 % 2000 is 345, giving 47345.
  const int port = 47000 + static_cast<int>(getpid() % 2000);
  pid_t server = spawn({"rclone", "serve", "webdav", served.string(), "--addr",
                        fmt::format("127.0.0.1:{}", port), "--user", "u", "--pass", "p"});
  // spawn returns as soon as the process exists, so the pause gives the server time to start
  // listening.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const std::string url = fmt::format("http://127.0.0.1:{}/", port);

  auto client = std::make_shared<kendrivel::net::CurlHttpClient>();
  WebDavConnector connector({client, client}, std::nullopt, nullptr);
  ConnectorSettings tree{.config = {{"server_url", url + "tree/"}, {"username", "u"},
                                    {"allow_insecure", true}},
                         .secrets = {{"password", "p"}}};
  // Same credentials, but based at the served folder, so that /big.bin and /up/ lie within reach.
  ConnectorSettings root = tree;
  root.config["server_url"] = url;

  // Warm the server's listing cache once for both sides.
  run_seconds(fmt::format("rclone lsf -R :webdav: --webdav-url {}tree/ --webdav-user u "
                          "--webdav-pass $(rclone obscure p) > /dev/null",
                          url));
  size_t entries = 0;
  const double ours_list = time_seconds([&] {
    std::optional<std::string> cursor;
    // The first call passes no cursor; each page's cursor asks for the next one, and a page
    // without a cursor ends the loop.
    do {
      auto page = connector.enumerate(tree, cursor);
      if (!page) {
        std::fprintf(stderr, "enumerate: %s\n", page.error().message().c_str());
        std::exit(1);
      }
      entries += page->entries.size();
      cursor = page->cursor;
    } while (cursor);
  });
  const double rclone_list =
      run_seconds(fmt::format("rclone lsf -R :webdav: --webdav-url {}tree/ --webdav-user u "
                              "--webdav-pass $(rclone obscure p) > /dev/null",
                              url));

  // Each transfer three times, alternating with the peer; the best time of each counts.
  const long rss_before = peak_rss_mib();
  // Far above any real time, so the first round always replaces these values.
  double ours_get = 1e9, curl_get = 1e9, ours_put = 1e9, curl_put = 1e9;
  for (int round = 0; round < 3; ++round) {
    ours_get = std::min(ours_get, time_seconds([&] {
      auto file = connector.download(root, "/big.bin", work);
      if (!file) std::exit(1);
      // Deleting the copy falls inside the timed part.
      fs::remove(*file);
    }));
    curl_get = std::min(curl_get, run_seconds(fmt::format("curl -s -u u:p -o '{}' {}big.bin",
                                                          (work / "curl.bin").string(), url)));
    ours_put = std::min(ours_put, time_seconds([&] {
      if (!connector.upload(root, big, "/up/ours.bin")) std::exit(1);
    }));
    curl_put = std::min(curl_put, run_seconds(fmt::format("curl -s -o /dev/null -u u:p -T '{}' {}up/curl.bin",
                                                          big.string(), url)));
  }
  const long rss_after = peak_rss_mib();
  fs::remove(work / "curl.bin");

  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);

  std::printf("enumerate %zu entries: ours %.2f s, rclone lsf -R %.2f s, ratio %.2f\n", entries,
              ours_list, rclone_list, ours_list / rclone_list);
  // Both sides move the same bytes, so the speed ratio is the times inverted: ours 0.50 s against
  // curl's 0.40 s gives 0.80.
  std::printf("download 200 MB: ours %.2f s, curl %.2f s, speed ratio %.2f\n", ours_get, curl_get,
              curl_get / ours_get);
  std::printf("upload 200 MB: ours %.2f s, curl %.2f s, speed ratio %.2f\n", ours_put, curl_put,
              curl_put / ours_put);
  std::printf("peak memory: %ld MiB before the transfers, %ld MiB after\n", rss_before, rss_after);
  return 0;
}
