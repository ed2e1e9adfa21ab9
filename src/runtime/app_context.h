// What the application runs with, built once before any window exists: the built-in
// configuration and the table of embedded interface assets.
#pragma once

#include "runtime/app_config.h"
#include "runtime/asset_table.h"
#include "util/result.h"

namespace kendrivel::runtime {

struct AppContext {
  const AppConfig* config = nullptr;
  AssetTable assets;
};

// Fails when the embedded interface has no start page.
Result<AppContext> generate_context();

// generate_context on a thread with an 8 MiB stack, waited for. A thread that cannot be
// created ends the process (a fatal error); a failed build is returned.
Result<AppContext> generate_context_on_large_stack();

}  // namespace kendrivel::runtime
