// The preview commands' shared wrapper: their work runs to its end on the command's worker, and
// an unexpected failure of it answers "{kind} preview task failed: {e}".
#pragma once

#include <exception>
#include <string_view>

#include "util/result.h"

namespace kendrivel::commands {

template <typename Work>
auto run_preview_task(std::string_view kind, Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const std::exception& e) {
    return fail("{} preview task failed: {}", kind, e.what());
  }
}

}  // namespace kendrivel::commands
