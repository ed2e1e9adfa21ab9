#include "util/tray_tooltip.h"

#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace kendrivel {
namespace {

constexpr const char* kSyncingText = "Kendrivel - Syncing...";
constexpr const char* kIdleText = "Kendrivel";

Mutex g_mutex;
std::function<void(const char*)> g_setter GUARDED_BY(g_mutex);
// The runs that have started and not yet ended.
int g_running GUARDED_BY(g_mutex) = 0;

const char* wanted_text() REQUIRES(g_mutex) { return g_running > 0 ? kSyncingText : kIdleText; }

}  // namespace

void update_tray_tooltip(bool syncing) {
  std::function<void(const char*)> setter;
  const char* text = nullptr;
  {
    MutexLock lock(g_mutex);
    if (syncing) {
      ++g_running;
    } else if (g_running > 0) {
      --g_running;
    }
    setter = g_setter;
    text = wanted_text();
  }
  if (!setter) return;
  // The setter waits for the main thread, so it runs outside the lock, and two runs' calls can
  // reach the icon in either order: the one that shows a text the count no longer wants sets the
  // wanted one after it, so the icon ends on what the last change asked for.
  for (;;) {
    setter(text);
    MutexLock lock(g_mutex);
    if (wanted_text() == text) return;
    text = wanted_text();
  }
}

void set_tray_tooltip_setter(std::function<void(const char* text)> setter) {
  MutexLock lock(g_mutex);
  g_setter = std::move(setter);
}

}  // namespace kendrivel
