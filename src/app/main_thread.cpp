#include "app/main_thread.h"

#include <glib.h>

#include <future>
#include <memory>

namespace kendrivel::app {
namespace {

void post_to_main(std::function<void()> work) {
  auto* task = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

void run_on_main(std::function<void()> work) {
  // Only the thread running the loop may run the work at once. g_main_context_invoke would also
  // run it on a worker thread that finds the context free (before the loop starts, say), where
  // GTK and the web view must not be called; so every other caller queues it.
  if (g_main_context_is_owner(g_main_context_default())) {
    work();
    return;
  }
  post_to_main(std::move(work));
}

bool run_on_main_and_wait(std::function<void()> work) {
  if (g_main_context_is_owner(g_main_context_default())) {
    work();
    return true;
  }
  // The promise is held by the posted task alone: a task destroyed unrun breaks it.
  auto ran = std::make_shared<std::promise<void>>();
  std::future<void> done = ran->get_future();
  post_to_main([work = std::move(work), ran = std::move(ran)] {
    work();
    ran->set_value();
  });
  try {
    done.get();
    return true;
  } catch (const std::future_error&) {
    return false;
  }
}

}  // namespace kendrivel::app
