/*
 * Runs another program to its end and hands back its output and exit code. run_process looks the
 * program up through find_program, gives it /dev/null as input and one pipe each for output and
 * errors, then polls both pipes until they are closed. Between polls it checks for cancellation,
 * the time limit and the tick callback. The child is reaped on both ways out of that loop.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/expected_macros.h"
#include "util/unique_fd.h"

extern char** environ;

namespace kendrivel::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A folder can carry the execute bit too, so access alone would accept one. The error_code form
// turns a missing path into false instead of an exception.
bool is_executable_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// Reads what is available; false once the pipe is closed.
bool drain(int fd, std::string& into) {
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // This is the usual way out while the program still runs. It depends on the non-blocking read
    // end from make_pipe: a blocking one would hang here and keep run_process from seeing a
    // cancel.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

int wait_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A death by signal is reported the way shells do it: SIGKILL, number 9, gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Only the read end is made non-blocking. The write end becomes the program's output, and ordinary
// programs expect a write to a full pipe to wait.
Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail("pipe: {}", std::strerror(errno));
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace

std::optional<std::filesystem::path> find_program(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path path(name);
    if (is_executable_file(path)) return path;
    return std::nullopt;
  }
  const char* path_env = std::getenv("PATH");
  std::string_view dirs = path_env != nullptr ? path_env : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    // An empty PATH element means the current folder: "/a::/b" is tried as "/a", "." and "/b".
    std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

Result<ProcessOutput> run_process(const std::vector<std::string>& argv,
                                  const ProcessOptions& options) {
  if (argv.empty()) return fail("no program to run");
  auto program = find_program(argv[0]);
  if (!program) return fail(ErrorCode::kNotFound, "{}: program not found", argv[0]);
  ASSIGN_OR_RETURN(auto out, make_pipe());
  ASSIGN_OR_RETURN(auto err, make_pipe());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The duplicate does not inherit close-on-exec, so it survives into the program while the
  // original pipe ends do not.
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);
  // Nothing else of this process passes to the program: a listening socket or an accepted
  // connection (the libraries open them without close-on-exec) held by a long-running child
  // would outlive our close of it, so that a client's next request on it is never answered.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, program->c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (spawned != 0) return fail("{}: cannot start: {}", argv[0], std::strerror(spawned));
  // While this process holds a write end, the pipe never reports its end and the loop below would
  // not finish.
  out.write.reset();
  err.write.reset();

  ProcessOutput result;
  const auto started = Clock::now();
  auto next_tick = started + std::chrono::seconds(1);
  bool out_open = true;
  bool err_open = true;
  std::optional<std::string> stopped;
  // The end of both pipes decides, not the program's exit: a descendant that inherited one keeps
  // the loop going.
  while (out_open || err_open) {
    if (options.cancel.is_cancelled()) {
      stopped = "cancelled";
      break;
    }
    const auto now = Clock::now();
    // A timeout of zero or less means no limit.
    if (options.timeout.count() > 0 && now - started >= options.timeout) {
      stopped = fmt::format("timed out after {} ms", options.timeout.count());
      break;
    }
    if (options.on_tick && now >= next_tick) {
      options.on_tick();
      // Counted from now, so ticks missed during a slow callback are not made up.
      next_tick = now + std::chrono::seconds(1);
    }
    // poll skips a negative descriptor and leaves its revents at 0.
    pollfd fds[2] = {{out_open ? out.read.get() : -1, POLLIN, 0},
                     {err_open ? err.read.get() : -1, POLLIN, 0}};
    // Short waits, so that cancellation and the time limit are seen promptly.
    if (::poll(fds, 2, 100) < 0 && errno != EINTR) {
      stopped = fmt::format("poll: {}", std::strerror(errno));
      break;
    }
    // A closed pipe may report POLLHUP without POLLIN, hence the test for any event; drain then
    // reads the end and returns false.
    if (out_open && fds[0].revents != 0) out_open = drain(out.read.get(), result.out);
    if (err_open && fds[1].revents != 0) err_open = drain(err.read.get(), result.err);
  }
  if (stopped) {
    ::kill(pid, SIGKILL);
    // The kill has to come first, or this would wait for the program's own end. Output gathered so
    // far is dropped.
    wait_exit(pid);
    return fail("{}: {}", argv[0], *stopped);
  }
  result.exit_code = wait_exit(pid);
  return result;
}

}  // namespace kendrivel::platform
