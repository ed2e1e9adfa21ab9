/*
 * Answers the two tools that take a file id: get_file_tool returns the record with its tags and
 * label, and open_file_tool opens the file on this machine. Both read the catalogue inside a short
 * lambda that holds the read permit, so the permit is given back before slower work such as a
 * provider call, a download or an extraction. Opening runs in a fixed order: resolve the entry to
 * a local path, check that path, then open it.
 */
#include "mcp/read_gate.h"
#include "mcp/tools.h"
#include "persistence/files.h"
#include "persistence/sources.h"
#include "platform/opener.h"
#include "sources/cloud_browsing.h"
#include "sources/local_copies.h"
#include "util/expected_macros.h"
#include "util/text.h"

namespace kendrivel::mcp {
namespace {

// The record with its tags and label, or nothing for an id that names no row.
Result<std::optional<Json>> read_file_record(const persistence::Database& db, uint64_t file_id) {
  return db.with_reader([&](persistence::Connection& conn) -> Result<std::optional<Json>> {
    ASSIGN_OR_RETURN(auto entry, persistence::get_file_entry(conn, static_cast<int64_t>(file_id)));
    if (!entry) return std::optional<Json>();
    // Uses the same connection as the entry's own read. front() relies on one record coming back
    // for the one entry passed in.
    ASSIGN_OR_RETURN(auto records, attach_tags_and_labels(conn, {*entry}));
    return std::optional<Json>(std::move(records.front()));
  });
}

// The local file that opening the entry shows, or the error whose message the tool answers.
Result<std::filesystem::path> resolve_open_path(const persistence::Database& db,
                                                const network::ConnectorRegistry& registry,
                                                const models::FileEntry& entry) {
  // Both fields are needed to count as an archive member; with only one of them set, the entry is
  // treated as an ordinary file.
  const bool member = entry.archive_id && entry.archive_path;
  // Members skip the direct download even when they have a remote id, and go through
  // prepare_local_file with their archive fields.
  if (!member && entry.remote_id) {
    // The record's own source, not that of another row that happens to share the remote id.
    ASSIGN_OR_RETURN(auto source, persistence::get_source(db, entry.source_id));
    if (!source) return fail(ErrorCode::kNotFound, "Remote file source not found");
    // A file name that is not valid UTF-8 is replaced by "download".
    const std::string name = std::filesystem::path(entry.path).filename().string();
    return sources::download_source_file(db, registry, *source, *entry.remote_id,
                                         is_valid_utf8(name) ? name : "download");
  }
  sources::IndexedItem item{entry.path, member ? entry.archive_id : std::nullopt,
                            member ? entry.archive_path : std::nullopt, std::nullopt,
                            std::nullopt};
  ASSIGN_OR_RETURN(auto prepared, sources::prepare_local_file(db, registry, item));
  using Outcome = sources::LocalFileOutcome;
  // Turns each outcome into a path or an error. The last branch takes every alternative not named
  // above and needs a message member, so a new outcome without one fails to compile here.
  return std::visit(
      [](auto&& outcome) -> Result<std::filesystem::path> {
        using T = std::decay_t<decltype(outcome)>;
        if constexpr (std::is_same_v<T, Outcome::Ready>) {
          return std::filesystem::path(outcome.path);
        } else if constexpr (std::is_same_v<T, Outcome::FileNotFound>) {
          return fail(ErrorCode::kNotFound, "File not found on disk: {}", outcome.path);
        } else if constexpr (std::is_same_v<T, Outcome::ArchiveNotFound>) {
          return fail(ErrorCode::kNotFound, "Archive not found: {}", outcome.archive_path);
        } else if constexpr (std::is_same_v<T, Outcome::ExtractionFailed>) {
          return fail("Failed to extract from {}: {}", outcome.archive_path, outcome.error);
        } else {
          return fail(outcome.message);
        }
      },
      prepared.value);
}

}  // namespace

ToolReply get_file_tool(const ConnectionContext& context, const GetFileInput& input) {
  // The lambda is called at once; its end releases the permit, before the web link is asked for.
  Result<std::optional<Json>> record = [&] {
    auto permit = mcp_read_gate().acquire();
    return read_file_record(context.db, input.file_id);
  }();
  if (!record) return std::unexpected(database_error(record.error()));
  if (!*record) return tool_error_result(fmt::format("File not found: id {}", input.file_id));
  Json& reply = **record;
  // The string test skips files without a remote id, for which the flag has no effect, and also
  // makes the get<std::string>() below valid.
  if (input.include_web_link && reply["remoteId"].is_string()) {
    auto link = sources::get_cloud_file_link(context.db, reply["sourceId"].get<int64_t>(),
                                             reply["remoteId"].get<std::string>(),
                                             reply["path"].get<std::string>());
    // A link that cannot be had fails the whole call; the record is not returned without it.
    if (!link) return tool_error_result(link.error().message());
    reply["webLink"] = *link;
  }
  return json_text_result(reply);
}

ToolReply open_file_tool(const ConnectionContext& context, const OpenFileInput& input) {
  Result<std::optional<models::FileEntry>> entry = [&] {
    auto permit = mcp_read_gate().acquire();
    return context.db.with_reader([&](persistence::Connection& conn) {
      return persistence::get_file_entry(conn, static_cast<int64_t>(input.file_id));
    });
  }();
  if (!entry) return std::unexpected(database_error(entry.error()));
  if (!*entry) return tool_error_result(fmt::format("File not found: id {}", input.file_id));
  // A reference into the optional above, which has to outlive the uses below.
  const models::FileEntry& file = **entry;
  auto local = resolve_open_path(context.db, context.registry, file);
  if (!local) return tool_error_result(local.error().message());
  const bool member = file.archive_id && file.archive_path;
  // Names a member by its path and its place in the archive; used in both the refusal and the
  // success reply, instead of the local copy's path.
  const std::string shown =
      member ? fmt::format("{} -> {}", file.path, *file.archive_path) : file.path;
  // An assistant may name any indexed file; opening a program would run it.
  if (platform::is_program_or_script(*local)) {
    return tool_error_result(fmt::format(
        "Refusing to open {}: programs, scripts and .desktop entries are not opened for an "
        "assistant",
        shown));
  }
  if (auto opened = platform::open_path(*local); !opened) {
    return tool_error_result("Failed to open file: " + opened.error().message());
  }
  return json_text_result(JsonValue{{"opened", true}, {"path", shown}});
}

}  // namespace kendrivel::mcp
