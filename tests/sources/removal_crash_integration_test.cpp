// A removal killed with SIGKILL at random moments: each time the catalogue must pass its
// integrity check, keep file_count equal to the rows left, and finish the removal at the next
// start. The child is this same executable, re-run with KENDRIVEL_TEST_REMOVAL_CHILD naming the
// catalogue; scripts/removal_crash_stress.sh runs many more trials.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "persistence/reclaim.h"
#include "sources/source_removal.h"
#include "support/event_lines.h"
#include "support/large_catalogue.h"
#include "support/temp_dir.h"
#include "util/env.h"

extern char** environ;

namespace kendrivel::sources {
namespace {

using namespace persistence;
using namespace std::chrono_literals;
using testing::add_filled_source;
using testing::exec_sql;
using testing::query_int;
using testing::TempDir;
using testing::unowned;

constexpr const char* kChildVariable = "KENDRIVEL_TEST_REMOVAL_CHILD";
constexpr int64_t kRemoved = 1;
constexpr int64_t kKept = 2;
constexpr int64_t kKeptFiles = 120;

// Writes each event's name and phase as one line to a file descriptor, unbuffered, so that
// the parent sees the line before the kill can lose it.
class LineSink final : public EventSink {
 public:
  explicit LineSink(int fd) : fd_(fd) {}
  void emit(std::string_view name, const Json& payload) override {
    std::string line(name);
    if (payload.contains("phase")) line += " " + payload["phase"].get<std::string>();
    line += "\n";
    (void)!write(fd_, line.data(), line.size());
  }

 private:
  int fd_;
};

// In the child, runs the removal before any test and ends the process.
class RemovalChild final : public ::testing::Environment {
 public:
  void SetUp() override {
    auto file = env_value(kChildVariable);
    if (!file) return;
    auto db = Database::open(*file);
    if (!db) _exit(2);
    LineSink sink(STDOUT_FILENO);
    TaskRunner runner;
    CatalogueEvents progress(sink, runner, 5ms);
    remove_source_with_reclaim(*db, progress, kRemoved, 0);
    _exit(0);
  }
};
[[maybe_unused]] auto* const kChildEnvironment =
    ::testing::AddGlobalTestEnvironment(new RemovalChild);

// The child process, killed and reaped when the object ends.
class Child {
 public:
  explicit Child(const std::filesystem::path& catalogue) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    out_ = fds[0];
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
    env_strings.push_back(std::string(kChildVariable) + "=" + catalogue.string());
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe";
    std::string filter = "--gtest_filter=RemovalCrash.*";
    char* argv[] = {exe.data(), filter.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) throw std::runtime_error("posix_spawn failed");
  }
  ~Child() {
    kill_now();
    close(out_);
  }

  // Reads lines until one equals `line`; false on timeout or when the child ended first.
  bool wait_for_line(const std::string& line, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (size_t end; (end = buffer_.find('\n')) != std::string::npos;) {
        std::string got = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        if (got == line) return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return false;
      pollfd pfd{out_, POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
      char chunk[256];
      ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  void kill_now() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// A catalogue with a large source being removed (archive members, plain files, folders,
// tags) and a second source that must come through untouched.
void build_template(const std::filesystem::path& file) {
  auto db = Database::open(file).value();
  add_filled_source(db, kRemoved, "removing", 6'000, 54'000, 500);
  add_filled_source(db, kKept, "idle", 20, kKeptFiles - 20, 10);
  exec_sql(db,
           "INSERT INTO tags (id, name, created_at) VALUES (1, 't', 0);"
           "INSERT INTO file_tags (file_id, tag_id, created_at)"
           " SELECT id, 1, 0 FROM files WHERE id % 97 = 0;");
}

int trials() {
  if (auto value = env_value("KENDRIVEL_REMOVAL_CRASH_TRIALS")) return std::stoi(*value);
  return 10;
}

// The next start after a kill: checks the catalogue, resumes the removal if its row is still
// there and checks the outcome. Answers whether the kill came before the row was deleted. The
// sink outlives the runner of the removal.
bool check_and_resume(const std::filesystem::path& file, RecordingEventSink& sink) {
  auto db = Database::open(file);
  EXPECT_TRUE(db) << db.error().message();
  if (!db) return false;
  auto integrity = db->with_writer(
      [](Connection& c) { return c.query_row("PRAGMA integrity_check", text_column); });
  EXPECT_EQ(integrity.value_or("failed"), "ok");
  auto dangling = db->with_writer(
      [](Connection& c) { return c.query_rows("PRAGMA foreign_key_check", text_column); });
  EXPECT_TRUE(dangling && dangling->empty());

  const int64_t left = query_int(*db, "SELECT COUNT(*) FROM files WHERE source_id = 1");
  const bool row_left = query_int(*db, "SELECT COUNT(*) FROM sources WHERE id = 1") == 1;
  if (row_left) {
    EXPECT_EQ(
        query_int(*db, "SELECT COUNT(*) FROM sources WHERE id = 1 AND sync_status = 'removing'"),
        1);
    EXPECT_EQ(query_int(*db, "SELECT file_count FROM sources WHERE id = 1"), left)
        << "file_count counts the rows that remain";

    TaskRunner runner;
    EXPECT_EQ(resume_interrupted_removals(*db, runner, unowned(sink), {.heartbeat_interval = 5ms, .reclaim = {}}),
              1u);
    EXPECT_TRUE(sink.wait_for("source-removal-result", 30s));
    EXPECT_EQ(sink.payloads_of("migration-start").at(0)["estimatedRows"], left);
    EXPECT_EQ(sink.payloads_of("source-removal-result").at(0)["filesDeleted"], left);
  } else {
    EXPECT_EQ(left, 0) << "the row goes only after its files";
  }
  EXPECT_EQ(query_int(*db, "SELECT COUNT(*) FROM sources WHERE id = 1"), 0);
  EXPECT_EQ(query_int(*db, "SELECT COUNT(*) FROM files WHERE source_id = 1"), 0);
  EXPECT_EQ(query_int(*db, "SELECT COUNT(*) FROM folders WHERE source_id = 1"), 0);
  EXPECT_EQ(query_int(*db, "SELECT file_count FROM sources WHERE id = 2"), kKeptFiles);
  EXPECT_EQ(query_int(*db, "SELECT COUNT(*) FROM files WHERE source_id = 2"), kKeptFiles);
  return row_left;
}

TEST(RemovalCrash, KilledRemovalLeavesASoundCatalogueAndResumes) {
  TempDir dir;
  const auto template_file = dir / "template.db";
  build_template(template_file);

  const auto seed_text = env_value("KENDRIVEL_REMOVAL_CRASH_SEED");
  const unsigned seed =
      seed_text ? static_cast<unsigned>(std::stoul(*seed_text)) : std::random_device{}();
  // Kill moments spread over a whole removal, as long as one takes on this machine now.
  const auto removal_time = [&] {
    const auto file = dir / "calibration.db";
    std::filesystem::copy_file(template_file, file);
    Child child(file);
    EXPECT_TRUE(child.wait_for_line("migration-start Removing files", 10s));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(child.wait_for_line("source-removal-result", 60s));
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 started);
  }();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int64_t> delay_ms(0, removal_time.count());
  std::vector<int64_t> delays(static_cast<size_t>(trials()));
  for (auto& delay : delays) delay = delay_ms(random);

  // Trials are independent catalogues, so a few run side by side.
  std::atomic<size_t> next{0};
  std::atomic<int> killed_mid_deletion{0};
  std::vector<RecordingEventSink> sinks(delays.size());
  auto worker = [&] {
    for (size_t trial; (trial = next++) < delays.size();) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << ", trial " << trial << ", kill after "
                                        << delays[trial] << " ms");
      const auto file = dir / ("trial-" + std::to_string(trial) + ".db");
      std::filesystem::copy_file(template_file, file);
      {
        Child child(file);
        EXPECT_TRUE(child.wait_for_line("migration-start Removing files", 10s));
        std::this_thread::sleep_for(std::chrono::milliseconds(delays[trial]));
        child.kill_now();
      }
      if (check_and_resume(file, sinks[trial])) ++killed_mid_deletion;
    }
  };
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) workers.emplace_back(worker);
  for (auto& w : workers) w.join();

  std::cout << "killed during the deletion in " << killed_mid_deletion << " of " << trials()
            << " trials; a removal takes " << removal_time.count() << " ms (seed " << seed << ")\n";
  EXPECT_GE(killed_mid_deletion * 10, trials() * 3)
      << "most kills should land while batches are being deleted";
}

}  // namespace
}  // namespace kendrivel::sources
