/*
 * Answers the JSON-RPC messages of an MCP client and holds the table of tools behind them.
 * McpSession::on_message checks a line in stages, from JSON to request shape to session state, and
 * yields a finished reply line, nothing, or for tools/call a closure that computes the reply when
 * it is run. That closure works through the session, so the session must outlive it. Apart from
 * ping, a request is served only after initialize, which is accepted once. A call goes from
 * McpToolServer::call_tool to the route's handler, which reads the arguments into a typed input
 * and runs the tool body.
 */
#include "mcp/tool_server.h"

#include <algorithm>
#include <array>

#include "mcp/request_id.h"

#include "util/expected_macros.h"
#include "util/json_text.h"

namespace kendrivel::mcp {
namespace {

// These codes are predefined by JSON-RPC 2.0 and clients act on the numbers, so they are part of
// the protocol.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;

// server_info echoes a requested version only if it stands in this list. The size is written out,
// so an added version does not compile until the size is raised too.
constexpr std::array<std::string_view, 5> kAcceptedVersions{
    "2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25", "2026-07-28"};

// Sent to the assistant in the reply to initialize. It states the number of tools and describes
// their modes, so a change to routes_ has to be carried over here by hand.
constexpr std::string_view kInstructions =
    "Access to the Kendrivel file index, which spans local folders, OneDrive, Dropbox, and "
    "network sources (e.g. WebDAV, S3) in one place. Six read-only tools; results are file "
    "metadata and search hits (names, paths, sizes, types) \u2014 never file contents or "
    "credentials. Orient with index_overview (totals, sources, saved scopes) and list_facets "
    "(the tags, color labels, and extensions you can filter on). search is the main tool: mode "
    "\"files\" queries names/metadata (boolean queries, source/extension/path/tag/label "
    "filters, an optional saved scope_id, and result \"records\"/\"count\"/\"count_by_source\"), "
    "while mode \"content\" searches inside file contents via the platform and cloud indexes. "
    "File records from files-mode search, browse, and get_file include each file's tags and "
    "color label; content-mode hits come from platform/cloud indexes and don't carry them. "
    "browse walks one level of a folder or lists an archive's members (archive members appear "
    "only after the archive has been expanded in the app). get_file returns one file, "
    "optionally with a cloud web link. Results reflect the committed index; in-flight indexing "
    "may lag a few seconds. open_file is the one tool with a visible effect: it opens a file on "
    "the user's screen with the OS default app.";

// The 20,000 tokens named here and in the browse and list_facets descriptions are kMaxResultTokens
// written out as text; change them together.
constexpr std::string_view kSearchDescription =
    "Search the Kendrivel index across all sources (local folders, OneDrive, Dropbox, and "
    "network sources such as WebDAV and S3). Two modes: mode:\"files\" (default) queries "
    "names/metadata \u2014 boolean queries (AND/OR/NOT, parentheses, quoted phrases), "
    "source/extension/path filters, tag filters (tag_ids + tag_mode), color-label filters "
    "(label_filter), an optional saved scope_id (AND-combined), sorting, and paging; all "
    "filters combine with AND. In files mode, result:\"records\" (default) returns file "
    "metadata plus each file's tags and color label, result:\"count\" returns the total match "
    "count, result:\"count_by_source\" breaks the count down per source. mode:\"content\" "
    "searches inside file contents via the platform index (Spotlight/Windows Search) for local "
    "sources and the provider APIs for OneDrive and Dropbox sources (network sources are not "
    "content-searched), returning hits plus per-provider cloud_errors. Read-only; never returns "
    "file contents. Discover filter values with list_facets. Inputs that don't fit the chosen "
    "mode return a tool error. Each result, text and structured content together, stays within "
    "20,000 tokens: a longer listing comes in pages (has_more, next_offset).";

constexpr std::string_view kBrowseDescription =
    "Browse one level of a container. Provide EITHER a folder (source_id + folder_path; use "
    "\"/\" for the source root) OR an archive (archive_id) \u2014 exactly one. A folder returns "
    "its immediate subfolders and direct-child files (as records with tags and color label); it "
    "does not recurse. An archive returns its already-indexed members; archives that have never "
    "been expanded in the app read as empty (browse never extracts or downloads). Each result, "
    "text and structured content together, stays within 20,000 tokens: a longer level comes in "
    "pages (has_more, next_offset). Read-only.";

constexpr std::string_view kOpenFileDescription =
    "Open an indexed file on the user's machine with its OS default application \u2014 the "
    "file visibly opens on the user's screen. Addressed by file id only (from search or "
    "browse). Behaves exactly like opening the file in Kendrivel: archive members are extracted "
    "first, cloud files are downloaded first.";

constexpr std::string_view kGetFileDescription =
    "Get a single indexed file's record by id (as returned by search or browse), including its "
    "tags and color label. Set include_web_link to also resolve a cloud file's shareable web URL "
    "(a provider call that may refresh OAuth tokens; ignored for non-cloud files). Read-only: "
    "metadata only, never file contents.";

constexpr std::string_view kListFacetsDescription =
    "List the complete filter vocabulary for search: tags (id, name, file count), color labels "
    "(id, name, colorKey, sort order, file count), and the distinct file extensions present in "
    "the index. Each result, text and structured content together, stays within 20,000 tokens: "
    "a longer vocabulary comes in pages (has_more, next_offset). Read-only.";

constexpr std::string_view kIndexOverviewDescription =
    "Summarize what the index covers in one call: total file/source/scope counts, the app "
    "version, full per-source detail (name, type, sync status, last sync, file count \u2014 "
    "never credentials), and the saved Scopes with their ids, names, and filter criteria. "
    "Read-only.";

// A tool whose input is read into a record before its body runs.
template <typename Input>
auto with_input(Result<Input> (*read)(const JsonValue&),
                ToolReply (*body)(const ConnectionContext&, const Input&)) {
  // The closure holds two plain function pointers and no other state. When the reader fails, the
  // body does not run and the client gets a kInvalidParams error with the reader's message;
  // failures inside the body come back through its own ToolReply.
  return [read, body](const ConnectionContext& context, const JsonValue& arguments) -> ToolReply {
    auto input = read(arguments);
    if (!input) return std::unexpected(invalid_params(input.error().message()));
    return body(context, *input);
  };
}

// Gives a tool without input the same handler signature as the others, so that it fits into the
// table. Arguments sent to it are ignored, not refused.
auto without_input(ToolReply (*body)(const ConnectionContext&)) {
  return [body](const ConnectionContext& context, const JsonValue&) { return body(context); };
}

// An indent of -1 writes no line breaks, and those inside strings are escaped, so a reply is
// always a single line. The replace handler puts U+FFFD in place of invalid UTF-8; the strict
// default would throw and leave the request without its answer.
std::string response_line(const JsonValue& id, JsonValue result) {
  return JsonValue{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}.dump(
      -1, ' ', false, JsonValue::error_handler_t::replace);
}

// The message may repeat text from a parser, a reader or the database, so it is written with the
// replace handler as well.
std::string error_line(const JsonValue& id, int code, std::string_view message) {
  return JsonValue{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}}
      .dump(-1, ' ', false, JsonValue::error_handler_t::replace);
}

}  // namespace

McpToolServer::McpToolServer(ConnectionContext context) : context_(std::move(context)) {
  // The table stores the addresses of the schemas, so each schema function must return a reference
  // to a value that outlives the server, as the static ones in tool_results.cpp do. The order of
  // the rows does not matter, because list_tools sorts and call_tool searches by name.
  routes_ = {
      {"search", kSearchDescription, &search_input_schema(), &search_output_schema(),
       with_input<SearchInput>(read_search_input, search_tool)},
      {"browse", kBrowseDescription, &browse_input_schema(), &browse_output_schema(),
       with_input<BrowseInput>(read_browse_input, browse_tool)},
      {"open_file", kOpenFileDescription, &open_file_input_schema(), &open_file_output_schema(),
       with_input<OpenFileInput>(read_open_file_input, open_file_tool)},
      {"get_file", kGetFileDescription, &get_file_input_schema(), &file_record_output_schema(),
       with_input<GetFileInput>(read_get_file_input, get_file_tool)},
      {"list_facets", kListFacetsDescription, &list_facets_input_schema(),
       &list_facets_output_schema(),
       with_input<ListFacetsInput>(read_list_facets_input, list_facets_tool)},
      {"index_overview", kIndexOverviewDescription, &empty_input_schema(),
       &index_overview_output_schema(), without_input(index_overview_tool)},
  };
}

JsonValue McpToolServer::server_info(const JsonValue& initialize_params) const {
  // The server's own version is the fallback. A client that asks for "2025-06-18" gets it back;
  // one that sends an unlisted version, a number or nothing gets this one and decides itself
  // whether to go on.
  std::string version(kServerProtocolVersion);
  // On a value that is not an object, find() returns end(), so params of another type take the
  // fallback too.
  if (auto asked = initialize_params.find("protocolVersion");
      initialize_params.is_object() && asked != initialize_params.end() && asked->is_string() &&
      std::ranges::find(kAcceptedVersions, asked->get<std::string>()) != kAcceptedVersions.end()) {
    version = asked->get<std::string>();
  }
  // The empty tools object offers tools without the listChanged option, so clients are not told to
  // expect notices of a changed list.
  return JsonValue{
      {"protocolVersion", version},
      {"capabilities", {{"tools", JsonValue::object()}}},
      {"serverInfo", {{"name", "kendrivel"}, {"title", "Kendrivel"}, {"version", context_.version}}},
      {"instructions", kInstructions}};
}

JsonValue McpToolServer::list_tools() const {
  // Pointers are sorted because the method is const and copying routes would copy their handlers.
  // The list comes out as browse, get_file, index_overview, list_facets, open_file, search,
  // whatever the order of the table.
  std::vector<const Route*> sorted;
  for (const auto& route : routes_) sorted.push_back(&route);
  std::ranges::sort(sorted, {}, &Route::name);
  JsonValue tools = JsonValue::array();
  for (const Route* route : sorted) {
    tools.push_back(JsonValue{{"name", route->name},
                              {"description", route->description},
                              {"inputSchema", *route->input_schema},
                              {"outputSchema", *route->output_schema}});
  }
  return JsonValue{{"tools", std::move(tools)}};
}

// Failures take two paths. A call that cannot be made, through bad params, an unknown tool or
// unreadable arguments, returns an RpcError; a tool that ran and reports a tool error returns a
// normal result with isError true.
std::expected<JsonValue, RpcError> McpToolServer::call_tool(const JsonValue& params) const {
  if (!params.is_object()) {
    return std::unexpected(invalid_params("invalid type: expected struct CallToolRequestParams"));
  }
  auto name = params.find("name");
  if (name == params.end()) return std::unexpected(invalid_params("missing field `name`"));
  if (!name->is_string()) return std::unexpected(invalid_params("invalid type for `name`, expected a string"));
  const auto& tool_name = name->get_ref<const std::string&>();
  auto route = std::ranges::find(routes_, std::string_view(tool_name), &Route::name);
  // The task check applies only to a known tool, so an unknown name sent with a task is still
  // reported as "tool not found". A null task counts as absent.
  if (auto task = params.find("task"); task != params.end() && !task->is_null() &&
                                       route != routes_.end()) {
    return std::unexpected(RpcError{kInvalidParams, "Tool does not support task-based invocation"});
  }
  if (route == routes_.end()) return std::unexpected(RpcError{kInvalidParams, "tool not found"});
  // Being static, this gives the reference below an object to bind to, so the client's arguments
  // are not copied. Missing and null arguments both read as an empty object, and the tool's reader
  // decides whether that is enough.
  static const JsonValue kNoArguments = JsonValue::object();
  auto arguments = params.find("arguments");
  const JsonValue& given =
      arguments == params.end() || arguments->is_null() ? kNoArguments : *arguments;
  ASSIGN_OR_RETURN(auto reply, route->handler(context_, given));
  // The explicit array() makes content a list with one item instead of leaving its shape to be
  // inferred from nested braces.
  JsonValue result{{"content", JsonValue::array({{{"type", "text"}, {"text", reply.text}}})},
                   {"isError", reply.is_error}};
  // Clients that read the structured content get the same answer as those that read the text.
  if (!reply.structured.is_null()) result["structuredContent"] = std::move(reply.structured);
  return result;
}

// The first part of a step is a reply line that is ready to send, the second is work that produces
// one, and an empty step means that nothing is sent. The order of the checks decides which error a
// malformed message gets and under which id.
McpSession::Step McpSession::on_message(std::string_view line) {
  auto parsed = parse_json<JsonValue>(line);
  if (!parsed) {
    // Answered under the request's own id wherever it stands, so that its caller is not left
    // waiting for an answer that never comes.
    RequestIdScanner scanner;
    scanner.feed(line);
    return {error_line(scanner.id(), kParseError, "Parse error: " + parsed.error().message()), {}};
  }
  JsonValue message = std::move(*parsed);
  if (message.is_array()) {
    // A batch has no id of its own, so its single answer carries null.
    return {error_line(nullptr, kInvalidRequest, "Invalid Request: batches are not supported"), {}};
  }
  if (!message.is_object()) return {error_line(nullptr, kInvalidRequest, "Invalid Request"), {}};
  auto id_member = message.find("id");
  const bool has_id = id_member != message.end();
  // An id is a string or an integer (a number beyond 64 bits is read as a float); a request with
  // any other id is no notification but an invalid request, whose id cannot be echoed.
  const bool id_usable = has_id && (id_member->is_string() || id_member->is_number_integer());
  // The ids 7 and "a" are echoed. 1.5, true and an explicit null count as present but unusable,
  // and any error for them goes out under null.
  const JsonValue id = id_usable ? *id_member : JsonValue(nullptr);
  auto method_member = message.find("method");
  if (method_member == message.end()) {
    // A response from the client needs no answer; anything else without a method is no request.
    if (has_id && (message.contains("result") || message.contains("error"))) return {};
    return {error_line(id, kInvalidRequest, "Invalid Request: missing method"), {}};
  }
  if (has_id && !id_usable) return {error_line(nullptr, kInvalidRequest, "Invalid Request"), {}};
  // A missing jsonrpc member reads as null and the number 2.0 is not the string "2.0", so both are
  // refused. This also covers messages without an id, whose error then carries null.
  if (!method_member->is_string() || message.value("jsonrpc", JsonValue()) != "2.0") {
    return {error_line(id, kInvalidRequest, "Invalid Request"), {}};
  }
  const std::string method = method_member->get<std::string>();
  static const JsonValue kNoParams = JsonValue::object();
  auto params_member = message.find("params");
  // Only missing params become an empty object; an explicit null stays null. With null, initialize
  // answers with the server's own version, while tools/call returns an invalid params error.
  const JsonValue& params = params_member == message.end() ? kNoParams : *params_member;

  // Comes before the methods are told apart, so a tools/call or initialize sent without an id has
  // no effect.
  if (!has_id) return {};  // notifications ("notifications/initialized", cancellations) need no answer
  // Stands above the check of initialized_, so a client can test the connection before the
  // handshake.
  if (method == "ping") return {response_line(id, JsonValue::object()), {}};
  if (!initialized_) {
    if (method != "initialize") {
      return {error_line(id, kInvalidRequest,
                         fmt::format("Invalid Request: send initialize before {}", method)),
              {}};
    }
    // Set whatever the params hold, because server_info always has a version to offer. Requests
    // are served from this point on, without waiting for the client's "notifications/initialized".
    initialized_ = true;
    return {response_line(id, tools_.server_info(params)), {}};
  }
  if (method == "initialize") {
    return {error_line(id, kInvalidRequest, "Invalid Request: already initialized"), {}};
  }
  if (method == "tools/list") return {response_line(id, tools_.list_tools()), {}};
  if (method == "tools/call") {
    // The tool does not run inside on_message; the caller chooses when to run the closure. id and
    // params are captured by value because the parsed message is a local that is gone by then,
    // while this is a bare pointer to the session.
    return {{}, [this, id, params] {
              auto result = tools_.call_tool(params);
              if (!result) return error_line(id, result.error().code, result.error().message);
              return response_line(id, std::move(*result));
            }};
  }
  // Reached only after initialize. Before it, an unknown method gets the "send initialize before"
  // error instead.
  return {error_line(id, kMethodNotFound, "Method not found"), {}};
}

// Serves a message that is refused for its length, under an id the caller supplies. The session
// state is untouched, so after an oversized initialize the session still waits for one.
std::string McpSession::too_large_reply(const JsonValue& id) {
  return error_line(id, kInvalidRequest, "Invalid Request: message too large");
}

}  // namespace kendrivel::mcp
