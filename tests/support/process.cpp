/*
 * Starts outside programs with fork and exec and follows them by polling. A child's output arrives
 * through two non-blocking pipes and gathers in strings, which the waiting and text methods refill
 * before they look at them. The exit status is collected once and kept, so later calls answer from
 * the stored value. The X display server is started separately and reports its display number over
 * a pipe of its own; its address goes into this process's environment, which children started
 * afterwards inherit.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kendrivel::testing {

namespace {

// A death by signal becomes 128 plus the signal number, as in a shell: SIGKILL (9) gives 137.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv_in, Env env_in,
                           std::vector<std::string> prefix) {
  int out[2], err[2];
  // Close-on-exec keeps these descriptors out of other programs the tests start. The copies that
  // dup2 makes below don't carry the flag, so the child's own output survives its exec.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : env_in) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  std::vector<std::string> env_strings;
  for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
  std::vector<std::string> args = std::move(prefix);
  args.insert(args.end(), argv_in.begin(), argv_in.end());

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, STDIN_FILENO);
    // The child leads its own process group, so a Ctrl-C at the terminal is not delivered to it;
    // stop() signals it by process id.
    setpgid(0, 0);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    execvpe(argv[0], argv.data(), envp.data());
    // Reached only when exec fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent, and the caller sees code 127.
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
  fcntl(out_fd_, F_SETFL, O_NONBLOCK);
  fcntl(err_fd_, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  stop(std::chrono::seconds(5));
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

// Takes whatever is waiting and returns at once: read gives -1 on an empty pipe and 0 at its end,
// and both end the loop.
void ChildProcess::drain() {
  char buffer[4096];
  for (auto [fd, text] : {std::pair{out_fd_, &out_}, std::pair{err_fd_, &err_}}) {
    for (;;) {
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      text->append(buffer, static_cast<size_t>(n));
    }
  }
}

// waitpid can report an ended child only once, so the code is stored here and the process id is
// not queried again.
bool ChildProcess::running() {
  if (exit_code_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    exit_code_ = decode_status(status);
    return false;
  }
  return true;
}

// Draining while waiting matters: a child that fills its pipe would block in write and never end.
// The last drain picks up what was written just before the exit. On a timeout the child is left
// running.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    drain();
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  drain();
  return exit_code_;
}

// A child that doesn't handle SIGTERM (15) ends with 143. SIGKILL follows only after the whole
// timeout, with five more seconds to collect the status.
std::optional<int> ChildProcess::stop(std::chrono::milliseconds timeout) {
  if (!running()) return exit_code_;
  kill(pid_, SIGTERM);
  if (auto code = wait(timeout)) return code;
  kill(pid_, SIGKILL);
  return wait(std::chrono::seconds(5));
}

// Each round searches the output from its beginning, so a line printed before the call is found
// too. Text without its newline yet is passed over, which keeps callers from parsing half a port
// number.
std::optional<std::string> ChildProcess::wait_for_stdout_line(const std::string& prefix,
                                                              std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    drain();
    size_t start = 0;
    while (start < out_.size()) {
      size_t end = out_.find('\n', start);
      if (end == std::string::npos) break;
      std::string line = out_.substr(start, end - start);
      if (line.rfind(prefix, 0) == 0) return line;
      start = end + 1;
    }
    if (!running() || std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string ChildProcess::stdout_text() {
  drain();
  return out_;
}

std::string ChildProcess::stderr_text() {
  drain();
  return err_;
}

XvfbServer::XvfbServer() {
  int fds[2];
  // Plain pipe, without close-on-exec: Xvfb must inherit the write end, whose number it gets as
  // -displayfd. It picks a free display and writes, for example, "99" and a newline there.
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    close(fds[0]);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, STDOUT_FILENO);
    dup2(devnull, STDERR_FILENO);
    std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten",
           "tcp", static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the parent's copy closed, an Xvfb that dies early ends the read loop at once instead of
  // after the ten-second poll.
  close(fds[1]);
  std::string number;
  char c;
  pollfd pfd{fds[0], POLLIN, 0};
  while (poll(&pfd, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  display_ = ":" + number;
  setenv("DISPLAY", display_.c_str(), 1);
}

XvfbServer::~XvfbServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }
}

}  // namespace kendrivel::testing
