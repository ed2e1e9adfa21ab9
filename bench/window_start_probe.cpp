// Times a program's window from outside, as a person in front of the screen sees it: starts the
// program on an X display whose screen is still empty, reads the whole screen every few
// milliseconds and writes one line per change of what it shows, with the milliseconds since the
// program was started, until the screen has stayed the same for a while. The frames themselves
// go to OUT_DIR as frame-<ms>.ppm, for the caller to find what each one shows.
//   window_start_probe OUT_DIR SETTLE_MS TIMEOUT_MS PROGRAM [ARGUMENTS...]
// The display is $DISPLAY; the program gets the environment as it is. Output lines:
//   started <microseconds since the Unix epoch when the program was started>
//   change <ms> <pixels that differ from the empty screen>
//   settled <ms>        (or "timeout <ms>")
// The program is stopped with SIGTERM at the end and waited for.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib defines macros (None, Status, Bool) that would break headers included after it.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

namespace {

using Clock = std::chrono::steady_clock;

// The screen as the server keeps it: 32 bits a pixel, blue, green, red and one unused byte.
struct Frame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

Frame grab(Display* display) {
  const int screen = DefaultScreen(display);
  Frame frame{DisplayWidth(display, screen), DisplayHeight(display, screen), {}};
  XImage* image = XGetImage(display, RootWindow(display, screen), 0, 0,
                            static_cast<unsigned>(frame.width), static_cast<unsigned>(frame.height),
                            AllPlanes, ZPixmap);
  if (image == nullptr || image->bits_per_pixel != 32 || image->red_mask != 0xff0000 ||
      image->bytes_per_line != frame.width * 4) {
    std::fprintf(stderr, "window_start_probe: the screen is not 24-bit colour in 32-bit pixels\n");
    std::exit(2);
  }
  const size_t bytes = static_cast<size_t>(frame.height) * frame.width * 4;
  frame.pixels.assign(image->data, image->data + bytes);
  XDestroyImage(image);
  return frame;
}

size_t differing_pixels(const Frame& a, const Frame& b) {
  size_t count = 0;
  for (size_t i = 0; i + 3 < a.pixels.size(); i += 4) {
    if (std::memcmp(&a.pixels[i], &b.pixels[i], 3) != 0) ++count;
  }
  return count;
}

void write_ppm(const std::filesystem::path& file, const Frame& frame) {
  std::vector<uint8_t> rgb;
  rgb.reserve(frame.pixels.size() / 4 * 3);
  for (size_t i = 0; i + 3 < frame.pixels.size(); i += 4) {
    rgb.insert(rgb.end(), {frame.pixels[i + 2], frame.pixels[i + 1], frame.pixels[i]});
  }
  FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) {
    std::perror(file.c_str());
    std::exit(2);
  }
  std::fprintf(out, "P6\n%d %d\n255\n", frame.width, frame.height);
  std::fwrite(rgb.data(), 1, rgb.size(), out);
  std::fclose(out);
}

long ms_since(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: window_start_probe OUT_DIR SETTLE_MS TIMEOUT_MS PROGRAM [ARGS...]\n");
    return 2;
  }
  const std::filesystem::path out_dir = argv[1];
  const long settle_ms = std::atol(argv[2]);
  const long timeout_ms = std::atol(argv[3]);
  std::filesystem::create_directories(out_dir);

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "window_start_probe: cannot open the display\n");
    return 2;
  }
  const Frame empty = grab(display);

  const Clock::time_point start = Clock::now();
  // The same moment on the wall clock, for reading the program's log beside the frames.
  std::printf("started %lld\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count()));
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 2;
  }
  if (child == 0) {
    dup2(STDERR_FILENO, STDOUT_FILENO);  // this program's output holds only its own lines
    execv(argv[4], argv + 4);
    std::perror(argv[4]);
    _exit(127);
  }

  Frame last = empty;
  long last_change = -1;
  bool settled = false;
  while (ms_since(start) < timeout_ms) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      std::printf("exited %ld %d\n", ms_since(start), status);
      return 1;
    }
    Frame frame = grab(display);
    const long now = ms_since(start);
    if (frame.pixels != last.pixels) {
      std::printf("change %ld %zu\n", now, differing_pixels(frame, empty));
      std::fflush(stdout);
      write_ppm(out_dir / ("frame-" + std::to_string(now) + ".ppm"), frame);
      last = std::move(frame);
      last_change = now;
    } else if (last_change >= 0 && now - last_change >= settle_ms) {
      settled = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::printf("%s %ld\n", settled ? "settled" : "timeout", last_change);
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  XCloseDisplay(display);
  return settled ? 0 : 1;
}
