// Cloud file transfers as the user meets them: the real executable, headless in test mode, on a
// OneDrive account of the fake Graph service and a Dropbox account of the fake Dropbox service
// on loopback, copies a 200 MB local file into a folder of each account (an upload session) and
// a 200 MB file of each account into a local folder, through its test bridge. curl sends the same
// HTTP requests to the same fakes (the same session pieces from the same page-cached bytes).
// Each transfer runs three times, alternating with curl, and the best time of each counts.
// Prints each time, the speed ratio (our speed / curl's; target at least 0.8; for downloads
// also against curl followed by an fsync, since our copy is flushed before it takes its name) and
// the executable's anonymous memory (RssAnon of /proc/<pid>/status, sampled every 5 ms) before the
// transfers and at its peak during each (target: growth of at most 32 MB).
//
//   build/release/bench/cloud_transfer_bench [WORK_DIR]   (default: a folder under /var/tmp)

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cloud/cloud_transfers.h"
#include "support/cloud_app.h"
#include "support/secret_service.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kendrivel::testing::CloudApp;
using kendrivel::testing::PrivateSecretService;

constexpr uint64_t kFileBytes = 200u << 20;
constexpr int kRounds = 3;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "cloud_transfer_bench: %s\n", why.c_str());
  std::exit(1);
}

std::string run_output(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) die("cannot run: " + command);
  std::string output;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  if (pclose(pipe) != 0) die("failed: " + command);
  return output;
}

void run(const std::string& command) { run_output(command); }

// The anonymous resident memory of a process in KiB.
long rss_anon_kib(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("RssAnon:")) return std::stol(line.substr(8));
  }
  die("no RssAnon for the executable");
}

struct Measured {
  double seconds = 0;
  long peak_kib = 0;
};

// Times `fn` while sampling the process's RssAnon; answers the time and the highest sample.
Measured measure(pid_t pid, const std::function<void()>& fn) {
  std::atomic<bool> done{false};
  long peak = rss_anon_kib(pid);
  std::thread sampler([&] {
    while (!done.load()) {
      peak = std::max(peak, rss_anon_kib(pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto start = Clock::now();
  fn();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  done = true;
  sampler.join();
  return {seconds, std::max(peak, rss_anon_kib(pid))};
}

double curl_seconds(const std::function<void()>& fn) {
  const auto start = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The file cut into pieces of `piece` bytes, named <prefix>aa, <prefix>ab, ... in order.
std::vector<fs::path> split_pieces(const fs::path& file, uint64_t piece, const fs::path& prefix,
                                   bool fresh_file) {
  std::vector<fs::path> pieces;
  const size_t count = (kFileBytes + piece - 1) / piece;
  for (size_t i = 0; i < count; ++i) {
    pieces.push_back(fs::path(prefix.string() + char('a' + i / 26) + char('a' + i % 26)));
  }
  if (fresh_file || !fs::exists(pieces.back())) {
    run(fmt::format("split -b {} '{}' '{}'", piece, file.string(), prefix.string()));
  }
  return pieces;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

struct Transfer {
  std::string name;
  double ours = 1e9;
  double curl = 1e9;
  // Downloads: curl followed by an fsync of its file, as our copy is flushed before it takes
  // the destination's name.
  double curl_flushed = 1e9;
  long peak_kib = 0;
};

void check_operation(const kendrivel::Json& result, const std::string& what) {
  if (result.value("type", "") != "success") die(what + ": " + result.dump());
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::path("/var/tmp/kendrivel-cloud-bench");
  fs::create_directories(work / "down");
  const fs::path big = work / "big.bin";
  const bool fresh = !fs::exists(big) || fs::file_size(big) != kFileBytes;
  if (fresh) run(fmt::format("head -c {} /dev/urandom > '{}'", kFileBytes, big.string()));
  std::string content;
  {
    std::ifstream in(big, std::ios::binary);
    content.assign(std::istreambuf_iterator<char>(in), {});
  }
  const auto graph_pieces =
      split_pieces(big, kendrivel::cloud::kGraphSessionChunk, work / "graph-piece-", fresh);
  const auto dropbox_pieces =
      split_pieces(big, kendrivel::cloud::kDropboxSessionChunk, work / "dropbox-piece-", fresh);

  PrivateSecretService keyring;
  CloudApp cloud(keyring);
  const std::string up_folder = cloud.graph().add_folder("/", "Up");
  const std::string graph_file = cloud.graph().add_file("/", "cloud.bin", content);
  cloud.dropbox().add_folder("/Up");
  cloud.dropbox().add_file("/cloud.bin", content);
  content.clear();
  content.shrink_to_fit();
  const int64_t onedrive_row =
      cloud.add_file(cloud.onedrive_source(), "/cloud.bin", graph_file, kFileBytes);
  const int64_t dropbox_row =
      cloud.add_file(cloud.dropbox_source(), "/cloud.bin", "id:cloud-bin", kFileBytes);
  cloud.start(KENDRIVEL_EXECUTABLE);
  const pid_t pid = cloud.app().process().pid();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long before_kib = rss_anon_kib(pid);

  const std::string bearer = quoted(fmt::format("Authorization: Bearer {}", CloudApp::kToken));
  const std::string graph = cloud.graph().base_url();
  const std::string dropbox = cloud.dropbox().api_base();
  const fs::path ours_copy = work / "down" / "cloud.bin";
  const fs::path curl_copy = work / "curl.bin";

  Transfer onedrive_up{"upload to OneDrive (session of 10 MiB pieces)"};
  Transfer dropbox_up{"upload to Dropbox (session of 8 MiB pieces)"};
  Transfer onedrive_down{"download from OneDrive"};
  Transfer dropbox_down{"download from Dropbox"};
  auto ours = [&](Transfer& transfer, const std::function<void()>& fn) {
    const Measured measured = measure(pid, fn);
    transfer.ours = std::min(transfer.ours, measured.seconds);
    transfer.peak_kib = std::max(transfer.peak_kib, measured.peak_kib);
  };
  auto by_curl = [&](Transfer& transfer, const std::function<void()>& fn) {
    transfer.curl = std::min(transfer.curl, curl_seconds(fn));
  };
  auto by_curl_download = [&](Transfer& transfer, const std::string& command) {
    transfer.curl = std::min(transfer.curl, curl_seconds([&] { run(command); }));
    transfer.curl_flushed =
        std::min(transfer.curl_flushed,
                 curl_seconds([&] { run(command + " && sync " + quoted(curl_copy.string())); }));
  };
  auto upload = [&](kendrivel::models::CloudProvider provider) {
    const bool to_dropbox = provider == kendrivel::models::CloudProvider::kDropbox;
    check_operation(cloud.result_of("upload_external_files",
                                    {{"sourcePaths", {big.string()}},
                                     {"accountId", to_dropbox ? CloudApp::kDropboxAccount
                                                              : CloudApp::kOneDriveAccount},
                                     {"folderId", to_dropbox ? "" : up_folder},
                                     {"folderPath", "/Up"},
                                     {"provider", to_dropbox ? "dropbox" : "onedrive"}}),
                    "upload");
  };
  auto download = [&](int64_t row) {
    check_operation(
        cloud.result_of("copy_files_to",
                        {{"fileIds", {row}},
                         {"destination", {{"type", "local"}, {"path", (work / "down").string()}}}}),
        "download");
  };
  // curl's Graph session: the session is made, then every piece goes to its address.
  auto curl_graph_upload = [&] {
    const auto session = nlohmann::json::parse(run_output(
        fmt::format("curl -sf -X POST -H {} -H 'Content-Type: application/json' -d "
                    "'{{\"item\":{{\"@microsoft.graph.conflictBehavior\":\"replace\"}}}}' "
                    "{}/me/drive/items/{}:/curl.bin:/createUploadSession",
                    bearer, graph, up_folder)));
    std::string command = "curl -sf -o /dev/null";
    uint64_t offset = 0;
    for (size_t i = 0; i < graph_pieces.size(); ++i) {
      const uint64_t length = std::min(kendrivel::cloud::kGraphSessionChunk, kFileBytes - offset);
      command += fmt::format("{} -H 'Content-Range: bytes {}-{}/{}' -T {} {}",
                             i == 0 ? "" : " --next -sf -o /dev/null", offset, offset + length - 1,
                             kFileBytes, quoted(graph_pieces[i].string()),
                             quoted(session.at("uploadUrl").get<std::string>()));
      offset += length;
    }
    run(command);
  };
  // curl's Dropbox session: start with the first piece, append the middle ones, finish with the
  // last, each call's argument in its Dropbox-API-Arg header.
  auto curl_dropbox_upload = [&] {
    auto call = [&](const std::string& route, const nlohmann::json& argument,
                    const fs::path& piece) {
      return fmt::format(
          "-sf -X POST -H {} -H 'Content-Type: application/octet-stream' -H {} "
          "--data-binary @{} {}/files/upload_session/{}",
          bearer, quoted("Dropbox-API-Arg: " + argument.dump()), quoted(piece.string()), dropbox,
          route);
    };
    const auto started = nlohmann::json::parse(
        run_output("curl " + call("start", {{"close", false}}, dropbox_pieces.front())));
    const std::string session = started.at("session_id");
    std::string command = "curl -o /dev/null";
    const uint64_t piece = kendrivel::cloud::kDropboxSessionChunk;
    for (size_t i = 1; i + 1 < dropbox_pieces.size(); ++i) {
      command +=
          " " +
          call("append_v2",
               {{"close", false}, {"cursor", {{"offset", i * piece}, {"session_id", session}}}},
               dropbox_pieces[i]) +
          " --next -o /dev/null";
    }
    const nlohmann::json commit = {
        {"autorename", false}, {"mode", "overwrite"}, {"mute", false}, {"path", "/Up/curl.bin"}};
    command +=
        " " + call("finish",
                   {{"commit", commit},
                    {"cursor",
                     {{"offset", (dropbox_pieces.size() - 1) * piece}, {"session_id", session}}}},
                   dropbox_pieces.back());
    run(command);
  };

  for (int round = 0; round < kRounds; ++round) {
    for (const char* path : {"/Up/big.bin", "/Up/curl.bin"}) {
      if (auto item = cloud.graph().item_at(path)) cloud.graph().remove(item->id);
      if (cloud.dropbox().entry_at(path)) cloud.dropbox().remove(path);
    }
    fs::remove(ours_copy);
    ours(onedrive_up, [&] { upload(kendrivel::models::CloudProvider::kOneDrive); });
    by_curl(onedrive_up, curl_graph_upload);
    ours(dropbox_up, [&] { upload(kendrivel::models::CloudProvider::kDropbox); });
    by_curl(dropbox_up, curl_dropbox_upload);
    ours(onedrive_down, [&] { download(onedrive_row); });
    fs::remove(ours_copy);
    by_curl_download(onedrive_down,
                     fmt::format("curl -sfL -H {} -o {} {}/me/drive/items/{}/content", bearer,
                                 quoted(curl_copy.string()), graph, graph_file));
    ours(dropbox_down, [&] { download(dropbox_row); });
    by_curl_download(dropbox_down,
                     fmt::format("curl -sf -X POST -H {} -H {} -o {} {}/files/download", bearer,
                                 quoted(R"(Dropbox-API-Arg: {"path":"/cloud.bin"})"),
                                 quoted(curl_copy.string()), dropbox));
  }
  if (cloud.graph().item_at("/Up/big.bin")->content.size() != kFileBytes ||
      cloud.dropbox().entry_at("/Up/curl.bin")->content.size() != kFileBytes ||
      fs::file_size(curl_copy) != kFileBytes) {
    die("a transfer did not arrive whole");
  }
  fs::remove(ours_copy);
  fs::remove(curl_copy);

  std::printf("200 MB through the executable's test bridge against curl on the same fakes:\n");
  for (const Transfer* t : {&onedrive_up, &dropbox_up, &onedrive_down, &dropbox_down}) {
    std::printf("%-46s ours %.2f s, curl %.2f s, speed ratio %.2f, RssAnon peak %+ld MiB\n",
                t->name.c_str(), t->ours, t->curl, t->curl / t->ours,
                (t->peak_kib - before_kib) / 1024);
    if (t->curl_flushed < 1e9) {
      std::printf("%-46s curl then fsync %.2f s, speed ratio %.2f\n", "", t->curl_flushed,
                  t->curl_flushed / t->ours);
    }
  }
  std::printf("executable RssAnon before the transfers: %ld MiB\n", before_kib / 1024);
  return 0;
}
