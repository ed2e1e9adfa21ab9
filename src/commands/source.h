// Commands of source management: thin adapters from the commands' arguments to the source
// services, shaping their replies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/replies.h"
#include "models/source.h"
#include "sources/local_sources.h"
#include "sources/path_checks.h"
#include "util/result.h"

namespace kendrivel::commands {

Result<std::vector<models::Source>> list_sources(const persistence::Database& db);
Result<sources::SourceCheckResult> check_source_path(std::string_view path,
                                                     const persistence::Database& db);
// A plain bool without a Result: there is no error for the caller to handle, and no database is
// involved.
bool is_system_drive_root(std::string_view path);
Result<models::Source> rename_source(uint64_t id, std::string_view name,
                                     const persistence::Database& db);
// The Result has to be tested before its value: a failed read is an error, not a false.
Result<bool> source_has_user_metadata(uint64_t id, const persistence::Database& db);
Status remove_source(uint64_t id, const sources::SourceContext& context);
// Leaving out ignore_patterns is the same as giving an empty list.
Result<sources::SourceCheckResult> add_local_source(
    std::string_view path, const std::optional<std::string>& name,
    const std::optional<std::vector<std::string>>& ignore_patterns,
    const sources::SourceContext& context);
// The list is required, so there is no way to say "leave as it is"; an empty vector is passed on
// as an empty list.
Result<models::Source> update_source_ignore_patterns(uint64_t id,
                                                     const std::vector<std::string>& patterns,
                                                     const sources::SourceContext& context);
Result<models::Source> refresh_source(uint64_t id, const sources::SourceContext& context);
Result<models::Source> force_full_resync(uint64_t id, const sources::SourceContext& context);
// Answers true for any id, even one that names no source, so it cannot be used to learn whether
// indexing was running.
bool cancel_indexing(uint64_t id, const sources::SourceContext& context);
Result<models::StartupSyncSummary> startup_sync(const sources::SourceContext& context);

}  // namespace kendrivel::commands
