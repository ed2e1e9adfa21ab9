// The six read-only tools that the MCP server offers over the catalogue. Each takes its decoded
// input, passes the read gate before it reads, and answers with one of the three reply shapes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mcp/inputs.h"
#include "mcp/tool_results.h"
#include "models/filter_criteria.h"
#include "models/source.h"
#include "network/registry.h"
#include "persistence/store.h"
#include "search/orchestrator.h"

namespace kendrivel::mcp {

// What every connection's tools work on; copies share the handles.
struct ConnectionContext {
  persistence::Database db;
  search::SearchOrchestrator orchestrator;
  network::ConnectorRegistry registry;
  std::string version;
};

ToolReply search_tool(const ConnectionContext& context, const SearchInput& input);
ToolReply browse_tool(const ConnectionContext& context, const BrowseInput& input);
ToolReply get_file_tool(const ConnectionContext& context, const GetFileInput& input);
ToolReply open_file_tool(const ConnectionContext& context, const OpenFileInput& input);
ToolReply list_facets_tool(const ConnectionContext& context, const ListFacetsInput& input);
ToolReply index_overview_tool(const ConnectionContext& context);

// The message of the tool error when inputs of one mode are given in the other.
std::optional<std::string> check_search_mode_inputs(const SearchInput& input);
// The criteria of the filter inputs; a path prefix names a folder inside each of `sources`.
models::FilterCriteria filter_criteria_from_input(const FileFilterInput& input,
                                                  const std::vector<models::Source>& sources);

// The catalogue path of a folder that a tool names inside a source, as the tools show paths:
// "/" is the source's root and "/a/b" the root's folder a/b, for every kind of source. A local
// source's rows carry full paths, so there a full path inside its root stands as it is.
std::string catalogue_folder(const models::Source& source, std::string_view folder);

struct FolderContainer {
  int64_t source_id = 0;
  std::string folder_path;
};
struct ArchiveContainer {
  int64_t archive_id = 0;
};
// The container a browse names, or the message of its tool error.
std::variant<FolderContainer, ArchiveContainer, std::string> validate_browse_container(
    const BrowseInput& input);

}  // namespace kendrivel::mcp
