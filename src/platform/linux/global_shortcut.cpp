/*
 * Turns text such as "Ctrl+Shift+A" into a modifier set and a lower-case keysym, and reports
 * presses of registered combinations through key grabs on the root window of an X display.
 * Registering maps the keysym to a keycode, grabs it and stores the handler in a list guarded by a
 * mutex. A reader thread takes events off the connection, looks each press up in that list and
 * runs the handler on the same thread. An eventfd wakes that thread to stop it, or to make it look
 * at events that xcb has already queued.
 */
#include "platform/global_shortcut.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "util/expected_macros.h"
#include "util/mutex.h"
#include "util/text.h"
#include "util/thread_annotations.h"
#include "util/unique_fd.h"

namespace kendrivel::platform {
namespace {

std::optional<uint32_t> modifier_named(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, uint32_t>, 11> kNames{{
      {"control", kControl},
      {"ctrl", kControl},
      {"alt", kAlt},
      {"option", kAlt},
      {"shift", kShift},
      {"super", kSuper},
      {"meta", kSuper},
      {"cmd", kSuper},
      {"command", kSuper},
      // Where there is no Command key, CommandOrControl is Control.
      {"commandorcontrol", kControl},
      {"cmdorctrl", kControl},
  }};
  const std::string lower = ascii_lower(name);
  for (const auto& [known, bit] : kNames) {
    if (lower == known) return bit;
  }
  return std::nullopt;
}

// Gives a lower-case keysym, because keycode_of compares with lower-cased ones: "A" and "a" both
// become 0x61.
std::optional<uint32_t> key_named(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, uint32_t>, 24> kNames{{
      {"space", XKB_KEY_space},
      {"enter", XKB_KEY_Return},
      {"return", XKB_KEY_Return},
      {"tab", XKB_KEY_Tab},
      {"escape", XKB_KEY_Escape},
      {"esc", XKB_KEY_Escape},
      {"backspace", XKB_KEY_BackSpace},
      {"delete", XKB_KEY_Delete},
      {"del", XKB_KEY_Delete},
      {"insert", XKB_KEY_Insert},
      {"home", XKB_KEY_Home},
      {"end", XKB_KEY_End},
      {"pageup", XKB_KEY_Prior},
      {"pagedown", XKB_KEY_Next},
      {"up", XKB_KEY_Up},
      {"arrowup", XKB_KEY_Up},
      {"down", XKB_KEY_Down},
      {"arrowdown", XKB_KEY_Down},
      {"left", XKB_KEY_Left},
      {"arrowleft", XKB_KEY_Left},
      {"right", XKB_KEY_Right},
      {"arrowright", XKB_KEY_Right},
      {"plus", XKB_KEY_plus},
      {"printscreen", XKB_KEY_Print},
  }};
  const std::string lower = ascii_lower(name);
  for (const auto& [known, keysym] : kNames) {
    if (lower == known) return keysym;
  }
  // A printable ASCII character is its own keysym.
  if (name.size() == 1 && name[0] > 0x20 && name[0] < 0x7f) {
    return xkb_keysym_to_lower(static_cast<unsigned char>(name[0]));
  }
  // xkb needs a terminated string, which a view does not promise. The exact spelling goes first,
  // since some keysym names differ only in case; the looser pass then lets "f5" find F5.
  const std::string text(name);
  xkb_keysym_t keysym = xkb_keysym_from_name(text.c_str(), XKB_KEYSYM_NO_FLAGS);
  if (keysym == XKB_KEY_NoSymbol) {
    keysym = xkb_keysym_from_name(text.c_str(), XKB_KEYSYM_CASE_INSENSITIVE);
  }
  if (keysym == XKB_KEY_NoSymbol) return std::nullopt;
  return xkb_keysym_to_lower(keysym);
}

uint16_t x_modifier_mask(uint32_t modifiers) {
  uint16_t mask = 0;
  if (modifiers & kShift) mask |= XCB_MOD_MASK_SHIFT;
  if (modifiers & kControl) mask |= XCB_MOD_MASK_CONTROL;
  if (modifiers & kAlt) mask |= XCB_MOD_MASK_1;
  if (modifiers & kSuper) mask |= XCB_MOD_MASK_4;
  return mask;
}

// Caps Lock and Num Lock (Mod2 on the usual keymaps) change the state of a press but not what
// the user means by it, so each grab is made with every combination of the two.
constexpr std::array<uint16_t, 4> kLockVariants{0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                                XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
// Bits outside this mask, such as the locks and mouse buttons, are dropped from a press before it
// is compared. Control+A with Num Lock on arrives as state 0x14; masked with 0x4d it is 0x04,
// plain Control.
constexpr uint16_t kMeaningfulMask =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

class X11GlobalShortcuts final : public GlobalShortcuts {
 public:
  X11GlobalShortcuts(xcb_connection_t* connection, xcb_window_t root, UniqueFd wake)
      : connection_(connection), root_(root), wake_(std::move(wake)) {
    // The X server's events arrive on the connection's socket; one thread waits on it for the
    // facility's whole life, as nothing else in the process reads that socket.
    reader_ = std::jthread([this] { read_events(); });
  }

  // The flag is set before the wake, or the reader could wake, find it clear and sleep again. The
  // connection is closed after the join, because the reader uses it until then.
  ~X11GlobalShortcuts() override {
    stopping_ = true;
    wake_reader();
    reader_.join();
    xcb_disconnect(connection_);
  }

  // The mutex is held from the duplicate check until the entry is stored, so a press that arrives
  // right after the grab waits in on_key_press and then finds its handler. A shortcut is stored
  // once all four lock variants are grabbed.
  Status register_shortcut(const Shortcut& shortcut, std::function<void()> on_pressed) override {
    MutexLock lock(mutex_);
    for (const Grab& grab : grabs_) {
      if (grab.shortcut == shortcut) {
        return fail(ErrorCode::kAlreadyExists, "the shortcut is already registered");
      }
    }
    ASSIGN_OR_RETURN(auto keycode, keycode_of(shortcut.keysym));
    const uint16_t mask = x_modifier_mask(shortcut.modifiers);
    size_t grabbed = 0;
    std::optional<uint8_t> refusal;
    for (uint16_t variant : kLockVariants) {
      xcb_void_cookie_t cookie = xcb_grab_key_checked(
          connection_, 1, root_, mask | variant, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
      if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
        refusal = error->error_code;
        free(error);
        break;
      }
      ++grabbed;
    }
    if (refusal) {
      // Undoes just the variants already held: if the third was refused, grabbed is 2 and the
      // first two are released.
      for (size_t i = 0; i < grabbed; ++i) {
        xcb_ungrab_key(connection_, keycode, root_, mask | kLockVariants[i]);
      }
      xcb_flush(connection_);
      wake_reader();
      if (*refusal == XCB_ACCESS) return fail("the key combination is held by another program");
      return fail("the X server refused the key grab (error {})", *refusal);
    }
    grabs_.push_back({shortcut, keycode, mask, std::move(on_pressed)});
    // Waiting for replies may have read key presses into xcb's queue, where poll on the socket
    // cannot see them; the wake makes the reader drain it.
    wake_reader();
    return {};
  }

  // Releases with the keycode and mask stored at the grab, so a keyboard mapping changed since
  // then does not matter. A shortcut that is not registered releases nothing.
  void unregister_shortcut(const Shortcut& shortcut) override {
    MutexLock lock(mutex_);
    std::erase_if(grabs_, [&](const Grab& grab) {
      if (grab.shortcut != shortcut) return false;
      for (uint16_t variant : kLockVariants) {
        xcb_ungrab_key(connection_, grab.keycode, root_, grab.mask | variant);
      }
      return true;
    });
    xcb_flush(connection_);
    wake_reader();
  }

 private:
  struct Grab {
    Shortcut shortcut;
    xcb_keycode_t keycode;
    uint16_t mask;
    std::function<void()> on_pressed;
  };

  // Reads the keyboard mapping anew on each call and returns the first keycode that has the keysym
  // in any column. The reply is a flat table with per_keycode entries for each code: with first 8
  // and 7 columns, index 30 * 7 + 2 is column 2 of keycode 38.
  Result<xcb_keycode_t> keycode_of(uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    const uint8_t first = setup->min_keycode;
    const uint8_t count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, first, count), nullptr);
    if (mapping == nullptr) return fail("the keyboard mapping cannot be read");
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping);
    const int per_keycode = mapping->keysyms_per_keycode;
    std::optional<xcb_keycode_t> found;
    for (int code = 0; code < count && !found; ++code) {
      for (int column = 0; column < per_keycode; ++column) {
        const xcb_keysym_t candidate = keysyms[code * per_keycode + column];
        if (candidate != XKB_KEY_NoSymbol && xkb_keysym_to_lower(candidate) == keysym) {
          found = static_cast<xcb_keycode_t>(first + code);
          break;
        }
      }
    }
    free(mapping);
    if (!found) {
      char name[64];
      xkb_keysym_get_name(keysym, name, sizeof name);
      return fail("no key of this keyboard gives {}", name);
    }
    return *found;
  }

  // The eventfd keeps a count, so a wake sent before the reader polls is not lost, and several
  // merge into one.
  void wake_reader() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(wake_.get(), &one, sizeof one);
  }

  void on_key_press(const xcb_key_press_event_t& press) {
    // The handler is copied out and called after the lock is released, so that it can itself
    // register or unregister shortcuts, which take the same mutex.
    std::function<void()> handler;
    {
      MutexLock lock(mutex_);
      for (const Grab& grab : grabs_) {
        if (grab.keycode == press.detail && grab.mask == (press.state & kMeaningfulMask)) {
          handler = grab.on_pressed;
        }
      }
    }
    if (handler) handler();
  }

  void read_events() {
    std::array<pollfd, 2> fds{
        {{xcb_get_file_descriptor(connection_), POLLIN, 0}, {wake_.get(), POLLIN, 0}}};
    while (!stopping_) {
      // The queue is emptied before each sleep, because events that xcb has already read no longer
      // make the socket readable.
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        // The top bit marks an event that a client sent with SendEvent; it is not part of the
        // event's type.
        if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
          on_key_press(*reinterpret_cast<xcb_key_press_event_t*>(event));
        }
        free(event);
      }
      // A null event means either an empty queue or a broken connection, and this check tells them
      // apart.
      if (xcb_connection_has_error(connection_)) {
        spdlog::error("global shortcuts: the connection to the X server is lost");
        return;
      }
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
      if (fds[1].revents & POLLIN) {
        uint64_t count = 0;
        // Reading resets the count to zero; otherwise poll would return at once on every turn.
        [[maybe_unused]] ssize_t drained = ::read(wake_.get(), &count, sizeof count);
      }
    }
  }

  xcb_connection_t* connection_;
  xcb_window_t root_;
  UniqueFd wake_;
  std::atomic<bool> stopping_ = false;
  Mutex mutex_;  // guards grabs_ and makes each grab or release one step
  std::vector<Grab> grabs_ GUARDED_BY(mutex_);
  std::jthread reader_;
};

}  // namespace

// Splits at each '+', so the plus key itself has to be written as "Plus": in "Ctrl++" the second
// part starts at index 5, is empty and fails. Modifiers may repeat, but exactly one key is needed
// and it must be the last part.
Result<Shortcut> parse_shortcut(std::string_view text) {
  Shortcut shortcut;
  std::optional<uint32_t> key;
  size_t start = 0;
  for (;;) {
    const size_t plus = text.find('+', start);
    const std::string_view part =
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    if (part.empty()) return fail("the shortcut has an empty part");
    if (key) return fail("modifiers must come first and only one key may follow them");
    if (auto modifier = modifier_named(part)) {
      shortcut.modifiers |= *modifier;
    } else if (auto keysym = key_named(part)) {
      key = keysym;
    } else {
      return fail("unknown key or modifier '{}'", part);
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!key) return fail("the shortcut has no key besides its modifiers");
  shortcut.keysym = *key;
  return shortcut;
}

// xcb_connect returns an object even when it fails, so each error path disconnects it. On success
// the returned facility takes over the connection and the eventfd.
Result<std::unique_ptr<GlobalShortcuts>> open_global_shortcuts() {
  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
  if (int error = xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return fail("cannot open the X display (error {})", error);
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) {
    xcb_disconnect(connection);
    return fail("the X display has no screen {}", screen_number);
  }
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) {
    xcb_disconnect(connection);
    return fail("cannot create an event descriptor: {}", std::strerror(errno));
  }
  return std::make_unique<X11GlobalShortcuts>(connection, screens.data->root, std::move(wake));
}

}  // namespace kendrivel::platform
