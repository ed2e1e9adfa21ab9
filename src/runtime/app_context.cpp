#include "runtime/app_context.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "runtime/embedded_assets.h"

namespace kendrivel::runtime {

Result<AppContext> generate_context() {
  AppContext context{&app_config(), AssetTable(embedded_asset_entries())};
  if (context.assets.find("/index.html") == nullptr) {
    return fail("the embedded interface has no /index.html");
  }
  return context;
}

// A thread of its own rather than a task: the build needs an 8 MiB stack, and the threads of the
// task runner have the default stack size, which cannot be chosen per task. It runs once, before
// the runtime (and its runner) exists, and is waited for at once, so it is never left running.
Result<AppContext> generate_context_on_large_stack() {
  constexpr size_t kStackBytes = 8 * 1024 * 1024;
  std::optional<Result<AppContext>> result;
  auto body = [](void* out) -> void* {
    static_cast<std::optional<Result<AppContext>>*>(out)->emplace(generate_context());
    return nullptr;
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStackBytes);
  pthread_t thread;
  int created = pthread_create(&thread, &attr, body, &result);
  pthread_attr_destroy(&attr);
  if (created != 0) {
    std::fprintf(stderr, "kendrivel: cannot create the configuration thread: %s\n",
                 std::strerror(created));
    std::abort();
  }
  pthread_join(thread, nullptr);
  return std::move(*result);
}

}  // namespace kendrivel::runtime
