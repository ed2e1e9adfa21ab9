// The preview commands' shared wrapper: their work runs to its end on the command's worker, and
// an unexpected failure of it answers "{kind} preview task failed: {e}" ("Thumbnail task failed:
// {e}" for thumbnails).
#pragma once

#include <exception>
#include <string_view>

#include "util/result.h"

namespace kendrivel::commands {

// "{task} task failed: {e}" for work that ends with an exception.
template <typename Work>
auto run_task(std::string_view task, Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const std::exception& e) {
    return fail("{} task failed: {}", task, e.what());
  }
}

template <typename Work>
auto run_preview_task(std::string_view kind, Work&& work) -> decltype(work()) {
  return run_task(fmt::format("{} preview", kind), std::forward<Work>(work));
}

}  // namespace kendrivel::commands
