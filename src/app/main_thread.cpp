#include "app/main_thread.h"

#include <glib.h>

namespace kendrivel::app {

void run_on_main(std::function<void()> work) {
  // Only the thread running the loop may run the work at once. g_main_context_invoke would also
  // run it on a worker thread that finds the context free (before the loop starts, say), where
  // GTK and the web view must not be called; so every other caller queues it.
  if (g_main_context_is_owner(g_main_context_default())) {
    work();
    return;
  }
  auto* task = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace kendrivel::app
