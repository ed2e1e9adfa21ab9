/*
 * Keeps a Recoll index of the registered roots by running Recoll's programs, and answers searches
 * from it. Changes to roots and paths are gathered in queued_, and schedule_locked posts at most
 * one run_queued at a time, which works the queue off on the pool. The mutex guards the roots, the
 * queue and the run flags, but is released while the indexer runs, so registrations and searches
 * need not wait for it. Searches start the query program on the caller's thread and check its hits
 * against the disk. A failed run leaves a full pass queued, which a later change or health check
 * starts.
 */
#include "search/recoll_backend.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "platform/child_process.h"
#include "search/match_names.h"
#include "search/recoll_query.h"
#include "util/expected_macros.h"
#include "util/json_text.h"
#include "util/text.h"

namespace kendrivel::search {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Bounds a query program whose caller may have left already: the orchestrator waits 15 s by
// default.
constexpr auto kQueryTimeout = 30s;
// One batch of single paths per indexer run keeps the argument list short.
constexpr size_t kPathsPerRun = 200;

constexpr const char* kRootsFile = "roots.json";

// A value of a Recoll string list: quoted, with backslash and quote escaped.
std::string conf_quoted(std::string_view text) {
  // For example, a"b becomes "a\"b", so a root with spaces or quotes stays one list element.
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

// Roots Recoll's configuration can hold: absolute, one line.
bool usable_root(std::string_view root) {
  return root.starts_with('/') && std::none_of(root.begin(), root.end(), [](char c) {
           // Where char is signed, the bytes of non-ASCII letters are negative and would count as
           // control characters without the cast.
           return static_cast<unsigned char>(c) < 0x20;
         });
}

Status write_file_atomically(const fs::path& path, std::string_view text) {
  // Written beside the target and then renamed over it, so that a reader finds either the old text
  // or the whole new one. The inner block closes the stream before the rename.
  const fs::path temporary = path.string() + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing here brings out write errors while the old file is still in place.
    if (!out.flush()) return fail("cannot write {}", temporary.string());
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  if (ec) return fail("cannot replace {}: {}", path.string(), ec.message());
  return {};
}

// The last line of an error output, which is where Recoll puts its reason.
std::string last_line(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  const size_t newline = text.rfind('\n');
  return std::string(newline == std::string_view::npos ? text : text.substr(newline + 1));
}

// "filesdone = 12" from Recoll's status file.
std::optional<uint64_t> status_value(std::string_view status, std::string_view key) {
  const size_t at = status.find(fmt::format("{} = ", key));
  if (at == std::string_view::npos) return std::nullopt;
  uint64_t value = 0;
  bool any = false;
  // The 3 skips " = ": for "filesdone = 12" found at 0, the digits start at 9 + 3 = 12. A key
  // without digits after it gives nullopt, not 0.
  for (size_t i = at + key.size() + 3; i < status.size() && status[i] >= '0' && status[i] <= '9';
       ++i) {
    value = value * 10 + static_cast<uint64_t>(status[i] - '0');
    any = true;
  }
  return any ? std::optional(value) : std::nullopt;
}

std::string read_text(const fs::path& path) {
  // A file that cannot be opened reads as empty text, so on a first start there are simply no
  // saved roots.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const char* sort_field(models::SortOrder order) {
  switch (order) {
    case models::SortOrder::kName:
      return "filename";
    case models::SortOrder::kSize:
      return "fbytes";
    case models::SortOrder::kDateModified:
      break;
  }
  return "mtime";
}

}  // namespace

RecollBackend::RecollBackend(fs::path config_dir, RecollPrograms programs)
    : config_dir_(std::move(config_dir)), programs_(std::move(programs)) {
  std::error_code ec;
  fs::create_directories(config_dir_, ec);
  if (ec) spdlog::warn("content index: cannot create {}: {}", config_dir_.string(), ec.message());
  const Json saved = parse_json_or_discarded(read_text(config_dir_ / kRootsFile));
  if (saved.is_object()) {
    for (const auto& [id, root] : saved.items()) {
      if (root.is_string()) roots_.emplace(id, root.get<std::string>());
    }
  }
  MutexLock lock(mutex_);
  (void)save_roots_locked();
  // What changed while the application was not running.
  if (!roots_.empty()) schedule_locked({.full_pass = true});
}

RecollBackend::~RecollBackend() { stop(); }

void RecollBackend::stop() {
  // Cancelled before waiting, since the running indexer was given this token and run_queued checks
  // it before taking more work. The wait also keeps this object alive for the posted task, as the
  // destructor comes through here.
  stop_.cancel();
  MutexLock lock(mutex_);
  idle_.wait(lock, [this]() REQUIRES(mutex_) { return !running_; });
}

Status RecollBackend::register_source(std::string_view source_id, std::string_view root) {
  if (!usable_root(root)) {
    return std::unexpected(
        search_failed(fmt::format("cannot index {}: not an absolute one-line path", root)));
  }
  MutexLock lock(mutex_);
  // Only the same root under the same id is skipped; a source that moved gets its new root and a
  // full pass.
  if (auto known = roots_.find(source_id); known != roots_.end() && known->second == root) {
    return {};  // in the index already, and brought up to date by the pass of the start
  }
  roots_.insert_or_assign(std::string(source_id), std::string(root));
  if (auto saved = save_roots_locked(); !saved) return saved;
  spdlog::info("content index: source {} added at {}; indexing", source_id, root);
  schedule_locked({.full_pass = true});
  return {};
}

Status RecollBackend::remove_source(std::string_view source_id) {
  MutexLock lock(mutex_);
  auto it = roots_.find(source_id);
  if (it == roots_.end()) return {};
  roots_.erase(it);
  if (auto saved = save_roots_locked(); !saved) return saved;
  spdlog::info("content index: source {} removed; dropping its entries", source_id);
  // When this was the last root, the pass deletes the index folder instead of running the indexer.
  schedule_locked({.full_pass = true});
  return {};
}

void RecollBackend::paths_changed(std::string_view source_id, const std::vector<std::string>& paths,
                                  bool rescan) {
  MutexLock lock(mutex_);
  // Late changes of a source already removed are dropped.
  if (!roots_.contains(source_id)) return;
  if (rescan) {
    schedule_locked({.full_pass = true});
  } else {
    schedule_locked({.changed = paths});
  }
}

// Needs mutex_ held. Writes the roots twice: as topdirs in the configuration Recoll reads, and as
// JSON by id for the constructor of the next start.
Status RecollBackend::save_roots_locked() {
  Json saved = Json::object();
  std::vector<std::string> topdirs;
  for (const auto& [id, root] : roots_) {
    saved[id] = root;
    topdirs.push_back(conf_quoted(root));
  }
  // skippedPaths keeps the index from reading its own files when the configuration folder lies
  // below a root.
  const std::string conf = fmt::format(
      "# Written by Kendrivel whenever a source is added or removed.\n"
      "topdirs = {}\n"
      "dbdir = {}\n"
      "skippedPaths = {}\n"
      "noaspell = 1\n"
      "loglevel = 1\n",
      fmt::join(topdirs, " "), db_dir().string(), conf_quoted(config_dir_.string()));
  // Both files are written before the loop looks at either result; the first failure is the one
  // returned.
  for (auto written : {write_file_atomically(conf_file(), conf),
                       write_file_atomically(config_dir_ / kRootsFile, saved.dump())}) {
    if (!written) return std::unexpected(search_failed(written.error().message()));
  }
  return {};
}

// Needs mutex_ held. Merges the new work into the queue: three queued paths and then a full pass
// leave just the full pass, and paths that arrive after it add nothing.
void RecollBackend::schedule_locked(Work work) {
  queued_.full_pass = queued_.full_pass || work.full_pass;
  if (!queued_.full_pass) {
    queued_.changed.insert(queued_.changed.end(), work.changed.begin(), work.changed.end());
  } else {
    queued_.changed.clear();  // the full pass sees them all
  }
  // A run in progress finds the new work in its own loop; work put off by a catalogue run is
  // started by catalogue_run_ended.
  if (running_ || queued_.empty() || catalogue_runs_ > 0) return;
  running_ = true;
  pool_.post([this] { run_queued(); });
}

void RecollBackend::run_queued() {
  MutexLock lock(mutex_);
  // Checked between pieces of work only, so a catalogue run that begins during a pass lets that
  // pass finish.
  while (!queued_.empty() && !stop_.is_cancelled() && catalogue_runs_ == 0) {
    // Taking the whole queue leaves it empty for changes that arrive during the run; those get a
    // further round.
    Work work = std::exchange(queued_, {});
    // The indexer may take long, and run_full_pass locks the same mutex itself.
    lock.unlock();
    const Status done = work.full_pass ? run_full_pass() : update_paths(work.changed);
    lock.lock();
    last_run_failed_ = !done.has_value();
    if (!done) {
      spdlog::warn("content index: update failed: {}", done.error().message());
      // Whatever the failed run left undone is picked up by the next full pass, which waits
      // for the next change or health check instead of retrying in a loop.
      queued_ = {.full_pass = true};
      break;
    }
  }
  running_ = false;
  idle_.notify_all();
}

void RecollBackend::catalogue_run_started() {
  MutexLock lock(mutex_);
  // Counted, as runs of several sources may overlap: after two starts and one end, indexing still
  // waits.
  ++catalogue_runs_;
}

void RecollBackend::catalogue_run_ended() {
  MutexLock lock(mutex_);
  // An end without a start must not wrap the count or bring it below zero.
  if (catalogue_runs_ > 0) --catalogue_runs_;
  schedule_locked({});  // starts what was put off, once no run is left
}

Status RecollBackend::run_full_pass() {
  bool no_roots;
  {
    MutexLock lock(mutex_);
    no_roots = roots_.empty();
  }
  if (no_roots) {
    // Recoll refuses a configuration without top folders: the whole index goes instead.
    std::error_code ec;
    fs::remove_all(db_dir(), ec);
    if (ec) return fail("cannot remove {}: {}", db_dir().string(), ec.message());
    return {};
  }
  const auto started = std::chrono::steady_clock::now();
  // Without further arguments the indexer goes over all the configured top folders.
  if (auto ran = run_indexer({}, true); !ran) return ran;
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  spdlog::info("content index: up to date after {} ms", took.count());
  return {};
}

Status RecollBackend::update_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> gone;
  std::vector<std::string> files;
  std::vector<std::string> folders;
  for (const std::string& path : paths) {
    std::error_code ec;
    // Looks at a link itself, not its target: a dangling link still exists, and a link to a folder
    // is handled as a file.
    const fs::file_status status = fs::symlink_status(path, ec);
    if (!fs::exists(status)) {
      gone.push_back(path);
    } else if (fs::is_directory(status)) {
      folders.push_back(path);
    } else {
      files.push_back(path);
    }
  }
  auto in_batches = [this](const char* flag, const std::vector<std::string>& list) -> Status {
    // 450 paths make runs of 200, 200 and 50; an empty list starts no program.
    for (size_t at = 0; at < list.size(); at += kPathsPerRun) {
      std::vector<std::string> arguments{flag};
      const size_t end = std::min(list.size(), at + kPathsPerRun);
      arguments.insert(arguments.end(), list.begin() + at, list.begin() + end);
      if (auto ran = run_indexer(std::move(arguments), false); !ran) return ran;
    }
    return {};
  };
  // The first failure ends the update and leaves the other lists undone; the full pass that
  // run_queued then queues covers them.
  if (auto purged = in_batches("-e", gone); !purged) return purged;
  if (auto indexed = in_batches("-i", files); !indexed) return indexed;
  for (const std::string& folder : folders) {
    if (auto walked = run_indexer({"-r", folder}, false); !walked) return walked;
  }
  return {};
}

Status RecollBackend::run_indexer(std::vector<std::string> arguments, bool report_progress) {
  std::vector<std::string> argv{programs_.indexer, "-c", config_dir_.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  platform::ProcessOptions options;
  options.timeout = 0ms;  // a first index of a large tree takes as long as it takes
  options.cancel = stop_;
  if (report_progress) {
    options.on_tick = [status_file = config_dir_ / "idxstatus.txt"] {
      const std::string status = read_text(status_file);
      auto done = status_value(status, "filesdone");
      auto total = status_value(status, "totfiles");
      // Before the indexer has reported a total, it is logged as 0; without a done count nothing
      // is logged.
      if (done) spdlog::info("content index: {} of {} files", *done, total.value_or(0));
    };
  }
  ASSIGN_OR_RETURN(auto ran, platform::run_process(argv, options));
  if (ran.exit_code != 0) {
    return fail("{} exited with {}: {}", programs_.indexer, ran.exit_code, last_line(ran.err));
  }
  return {};
}

Result<ContentSearchMatches> RecollBackend::search(std::string_view query,
                                                   const SearchOptions& options) {
  if (trim_unicode_space(query).empty()) {
    return std::unexpected(search_query_error("Query must not be empty"));
  }
  ASSIGN_OR_RETURN(auto built, build_recoll_query(query, options));
  // Unlike a blank query, one that yields no Recoll query is no error and finds nothing.
  if (!built || options.max_results == 0) return ContentSearchMatches{};
  {
    MutexLock lock(mutex_);
    std::error_code ec;
    // Until a first pass has created the index there is nothing to ask, so the answer is empty
    // instead of a program error.
    if (roots_.empty() || !fs::exists(db_dir(), ec)) return ContentSearchMatches{};
  }
  const RecollQuery& recoll_query = *built;
  // Hits of deleted files are dropped below, so a few more are asked for than are wanted.
  const uint64_t wanted = std::min<uint64_t>(options.max_results, 100'000);
  // For 50 wanted hits this asks for 50 + 12 + 8 = 70. When the query text cannot express all the
  // limits, the filters below may drop any number of hits, so "0" asks for all of them.
  const std::string count =
      recoll_query.restricted_in_query ? std::to_string(wanted + wanted / 4 + 8) : "0";
  std::vector<std::string> argv{programs_.query, "-c", config_dir_.string(),          "-n",
                                count,           "-S", sort_field(options.sort_order)};
  // Date and size run downwards, as in sort_search_matches, so that a cut list holds the newest or
  // largest hits.
  if (options.sort_order != models::SortOrder::kName) argv.push_back("-D");
  // The query text always begins with "(", so it can never read as an option.
  argv.insert(argv.end(), {"-F", "url", recoll_query.text});
  auto ran = platform::run_process(argv, {.timeout = kQueryTimeout});
  if (!ran) {
    return std::unexpected(search_backend_unavailable(ran.error().message()));
  }
  if (ran->exit_code != 0) {
    // A query whose words all fall below Recoll's term rules finds nothing.
    if (ran->err.find("Resolved to null query") != std::string::npos) {
      return ContentSearchMatches{};
    }
    return std::unexpected(search_failed(fmt::format("{} exited with {}: {}", programs_.query,
                                                     ran->exit_code, last_line(ran->err))));
  }
  ContentSearchMatches matches;
  for (std::string& path : read_recollq_paths(ran->out)) {
    if (matches.size() >= wanted) break;
    // Checked here in every case, whether or not the query text already restricts the hits.
    if (!in_scope(path, options.scope_paths) || !has_extension(path, options.extensions)) continue;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) continue;  // deleted since it was indexed
    // source_id stays empty; the orchestrator fills it in from its roots.
    models::ContentSearchMatch match;
    match.match_type = file_name_contains(path, query);
    // Times before 1970 are negative and are reported as 0.
    match.modified_at = std::max<int64_t>(0, info.st_mtime);
    match.size = static_cast<uint64_t>(info.st_size);
    // Moved last, as the name check above still reads the path.
    match.path = std::move(path);
    matches.push_back(std::move(match));
  }
  return matches;
}

Result<SearchHealth> RecollBackend::health() {
  if (!platform::find_program(programs_.indexer) || !platform::find_program(programs_.query)) {
    return SearchHealth{SearchHealth::Unavailable{
        "Recoll is not installed. Install the recollcmd package to use content search."}};
  }
  {
    MutexLock lock(mutex_);
    if (last_run_failed_) {
      // The check itself starts the retry, yet still answers Degraded; a later successful run
      // clears the flag.
      if (!running_) schedule_locked({.full_pass = true});
      return SearchHealth{SearchHealth::Degraded{"Index recovering"}};
    }
    if (running_ || !queued_.empty()) {
      return SearchHealth{SearchHealth::Degraded{"Indexing in progress"}};
    }
    std::error_code ec;
    if (roots_.empty() || !fs::exists(db_dir(), ec)) return SearchHealth{SearchHealth::Ready{}};
  }
  // Runs without the lock, since the probe may take up to 10 s.
  auto probe =
      platform::run_process({programs_.query, "-c", config_dir_.string(), "-P"}, {.timeout = 10s});
  if (!probe) {
    return SearchHealth{SearchHealth::Unavailable{"Unable to check the content index status"}};
  }
  if (probe->exit_code != 0) {
    return SearchHealth{SearchHealth::Degraded{"Recoll is installed but its index cannot be read"}};
  }
  return SearchHealth{SearchHealth::Ready{}};
}

bool RecollBackend::wait_until_idle(std::chrono::milliseconds timeout) {
  MutexLock lock(mutex_);
  return idle_.wait_for(lock, timeout, [this]() REQUIRES(mutex_) {
    // After a failure the queue still holds the full pass, which no one may start for now, so that
    // counts as idle too. Work put off by a catalogue run does not, and the wait may then end at
    // its timeout with false.
    return !running_ && (queued_.empty() || last_run_failed_);
  });
}

}  // namespace kendrivel::search
