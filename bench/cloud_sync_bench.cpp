// The first sync of a cloud account end to end, beside the first index of a local tree of the
// same rows. The real executable, headless in end-to-end test mode, syncs a Dropbox account of
// 100,000 files in 1,000 folders from the tests' fake Dropbox service on loopback, in pages of
// 1,000, its token in a private GNOME Keyring: timed from `sync_source` through the bridge until
// "cloud-sync-completed". Then a fresh executable indexes a local tree of the same folders and
// files (`add_local_source` until "indexing-complete"). Prints both times and their ratio, and the
// executable's CPU seconds during each, which a busy machine disturbs less.
//
//   build/release/bench/cloud_sync_bench [files]
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "support/bridge_app.h"
#include "support/bridge_events.h"
#include "support/cloud_app.h"
#include "support/index_report.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kendrivel::Json;
using kendrivel::testing::BridgeApp;
using kendrivel::testing::BridgeEventStream;
using kendrivel::testing::CloudApp;
using kendrivel::testing::TempDir;

constexpr size_t kFilesPerFolder = 100;
constexpr size_t kPageSize = 1000;

// The same tree on both sides: "/folder NNNN/file NNN.txt", each file a few bytes.
std::string file_path(size_t i) {
  return fmt::format("/folder {:04}/file {:03}.txt", i / kFilesPerFolder, i % kFilesPerFolder);
}
constexpr std::string_view kContent = "sixteen bytes ..";

struct RunTime {
  double seconds = 0;
  double cpu_seconds = 0;  // the executable's, all its threads
};

// From the command to the event that ends its run.
RunTime time_until(BridgeApp& app, const BridgeEventStream& events, const std::string& command,
                   const Json& arguments, std::string_view event,
                   const std::function<bool(const Json&)>& ends_run) {
  const double cpu_before = kendrivel::bench::cpu_seconds_of(app.process().pid());
  const auto began = std::chrono::steady_clock::now();
  app.result_of(command, arguments);
  if (!events.sink().wait_for(event, ends_run, 1h)) {
    throw std::runtime_error(fmt::format("no {} after {}", event, command));
  }
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(),
          kendrivel::bench::cpu_seconds_of(app.process().pid()) - cpu_before};
}

// Whatever the executable left running in its process group goes with it.
void end_group(BridgeApp& app) {
  const pid_t group = app.process().pid();
  app.stop();
  ::kill(-group, SIGKILL);
}

RunTime cloud_first_sync(size_t files) {
  kendrivel::testing::PrivateSecretService keyring;
  CloudApp cloud(keyring);
  cloud.dropbox().set_page_size(kPageSize);
  for (size_t i = 0; i < files; ++i) cloud.dropbox().add_file(file_path(i), std::string(kContent));
  cloud.start(KENDRIVEL_EXECUTABLE);
  const int64_t id = cloud.dropbox_source();
  const RunTime time =
      time_until(cloud.app(), cloud.events(), "sync_source", {{"id", id}}, "cloud-sync-completed",
                 [&](const Json& payload) { return payload.value("sourceId", int64_t{0}) == id; });
  const Json listed = cloud.result_of("list_sources", Json::object());
  for (const Json& source : listed) {
    if (source.value("id", int64_t{0}) == id && source.value("fileCount", size_t{0}) != files) {
      throw std::runtime_error(fmt::format("the sync stored {} files", source.dump()));
    }
  }
  end_group(cloud.app());
  return time;
}

RunTime local_first_index(size_t files) {
  TempDir tree;
  for (size_t i = 0; i < files; ++i) {
    const fs::path path = tree.path() / file_path(i).substr(1);
    if (i % kFilesPerFolder == 0) fs::create_directories(path.parent_path());
    std::ofstream(path) << kContent;
  }
  TempDir home;
  BridgeApp app(KENDRIVEL_EXECUTABLE, home.path());
  BridgeEventStream events(app.port(), app.token());
  if (!events.wait_connected(10s)) throw std::runtime_error("no event stream");
  const RunTime time = time_until(
      app, events, "add_local_source", {{"path", tree.path().string()}}, "indexing-complete",
      [&](const Json& payload) { return payload.contains("sourceId"); });
  end_group(app);
  return time;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  try {
    const RunTime cloud = cloud_first_sync(files);
    const RunTime local = local_first_index(files);
    fmt::print(
        "cloud first sync of {} files from the fake Dropbox, pages of {}: {:.2f} s ({:.2f} s "
        "CPU)\n",
        files, kPageSize, cloud.seconds, cloud.cpu_seconds);
    fmt::print("local first index of the same tree: {:.2f} s ({:.2f} s CPU)\n", local.seconds,
               local.cpu_seconds);
    fmt::print("ratio cloud / local: {:.2f} elapsed, {:.2f} CPU (the goal: at most 1.5)\n",
               cloud.seconds / local.seconds, cloud.cpu_seconds / local.cpu_seconds);
  } catch (const std::exception& e) {
    fmt::print(stderr, "cloud_sync_bench: {}\n", e.what());
    return 1;
  }
  return 0;
}
