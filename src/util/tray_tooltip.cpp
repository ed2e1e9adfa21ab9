#include "util/tray_tooltip.h"

#include <mutex>

#include "util/thread_annotations.h"

namespace kendrivel {
namespace {

std::mutex g_mutex;
std::function<void(const char*)> g_setter GUARDED_BY(g_mutex);

}  // namespace

void update_tray_tooltip(bool syncing) {
  std::function<void(const char*)> setter;
  {
    std::lock_guard lock(g_mutex);
    setter = g_setter;
  }
  if (setter) setter(syncing ? "Kendrivel - Syncing..." : "Kendrivel");
}

void set_tray_tooltip_setter(std::function<void(const char* text)> setter) {
  std::lock_guard lock(g_mutex);
  g_setter = std::move(setter);
}

}  // namespace kendrivel
