// The temporary folder of Kendrivel: a private per-user folder in place of the shared system
// temp folder. It is "com.kendrivel" in $XDG_RUNTIME_DIR, or "tmp" in the cache folder when
// there is no runtime folder; mode 0700, owned by this user, never a link.
#pragma once

#include <filesystem>

#include "util/result.h"

namespace kendrivel::platform {

// Creates the folder when missing and checks it: a link or a folder of another user is
// refused; a folder of ours that others may enter is closed to them.
Result<std::filesystem::path> private_temp_dir();

// Every Kendrivel of this user (one per data folder) shares the folder. A process that uses it
// claims it first, with a shared lock on a file beside it ("com.kendrivel.in-use") that lasts as
// long as the process; a
// process that holds the only claim knows that whatever else the folder holds (downloaded and
// extracted copies, previews, staging) was left by processes that have ended.
//
// Claims the folder for this process (once; later calls only answer) and, when no other process
// claims it, removes everything in it. Answers whether it did.
Result<bool> claim_private_temp();

// At the end of the process: when no other process claims the folder, removes everything in it
// and closes it, so that a download this process still runs can create no
// new name in it (private_temp_dir fails from then on). Answers whether it did. Safe to call
// more than once and without a claim.
bool release_private_temp();

}  // namespace kendrivel::platform
