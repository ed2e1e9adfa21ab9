/*
 * Answers two MCP calls with JSON read from the database: a paged list of tags, labels and
 * extensions, and a summary of files, sources and scopes. Each tool takes a permit from the read
 * gate before its queries and holds it in a local until it returns. Query failures leave through
 * database_error, results through json_text_result.
 */
#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "mcp/read_gate.h"
#include "mcp/tools.h"
#include "persistence/browsing.h"
#include "persistence/color_labels.h"
#include "persistence/filtered_files.h"
#include "persistence/scopes.h"
#include "persistence/sources.h"
#include "persistence/tags.h"
#include "util/expected_macros.h"

namespace kendrivel::mcp {

ToolReply list_facets_tool(const ConnectionContext& context, const ListFacetsInput& input) {
  auto permit = mcp_read_gate().acquire();
  auto vocabulary =
      context.db.with_reader([](persistence::Connection& conn) -> Result<std::pair<Json, Json>> {
        ASSIGN_OR_RETURN(auto tags, persistence::list_tags_with_counts(conn));
        ASSIGN_OR_RETURN(auto labels, persistence::list_color_labels_with_counts(conn));
        return std::pair<Json, Json>{tags, labels};
      });
  if (!vocabulary) return std::unexpected(database_error(vocabulary.error()));
  auto extensions = persistence::load_extension_list(context.db);
  if (!extensions) return std::unexpected(database_error(extensions.error().message()));

  // The facets page as one list: the tags, then the labels, then the extensions.
  const std::array<std::pair<const char*, Json>, 3> lists{
      {{"tags", std::move(vocabulary->first)},
       {"labels", std::move(vocabulary->second)},
       {"extensions", Json(*extensions)}}};
  // The offset counts across the three lists joined end to end. With 5 tags, 3 labels and 4
  // extensions, offset 6 skips the tags and the first label; if 4 records fit the budget, the
  // reply holds 2 labels and 2 extensions, and next is 10 of 12.
  const uint64_t first = input.offset.value_or(0);
  uint64_t total = 0;
  std::vector<Json> page;
  std::vector<const char*> list_names;  // the list of each facet of the page
  for (const auto& [name, list] : lists) {
    for (const Json& facet : list) {
      // Skipped facets are counted too, so total ends as the full length of the three lists.
      if (total++ < first) continue;
      page.push_back(facet);
      list_names.push_back(name);
    }
  }
  const size_t kept = records_within_budget(page, kPageMembersTokens);
  Json reply{{"tags", Json::array()}, {"labels", Json::array()}, {"extensions", Json::array()}};
  // page and list_names run in step, which returns each facet to the list it came from.
  for (size_t i = 0; i < kept; ++i) reply[list_names[i]].push_back(std::move(page[i]));
  // An offset past the end is cut to total: offset 20 of 12 keeps nothing and gives next 12, so no
  // further page is announced.
  const uint64_t next = std::min(first, total) + kept;
  add_page_members(reply, "list_facets", Page{next < total, next});
  return json_text_result(reply);
}

ToolReply index_overview_tool(const ConnectionContext& context) {
  // Built before the permit is taken, so a failure here never occupies the gate.
  auto statement = persistence::count_filtered_files(models::FilterCriteria{}, false);
  if (!statement) return std::unexpected(database_error(statement.error().message()));
  auto permit = mcp_read_gate().acquire();
  struct Overview {
    int64_t total_files = 0;
    std::vector<models::Source> sources;
    std::vector<models::Scope> scopes;
  };
  auto overview = context.db.with_reader([&](persistence::Connection& conn) -> Result<Overview> {
    ASSIGN_OR_RETURN(auto count, persistence::run_filtered_count(conn, *statement));
    ASSIGN_OR_RETURN(auto sources, persistence::select_visible_sources(conn));
    ASSIGN_OR_RETURN(auto scopes, persistence::list_scopes(conn));
    return Overview{count, std::move(sources), std::move(scopes)};
  });
  if (!overview) return std::unexpected(database_error(overview.error()));
  return json_text_result(Json{{"total_files", overview->total_files},
                               {"total_sources", overview->sources.size()},
                               {"total_scopes", overview->scopes.size()},
                               {"app_version", context.version},
                               {"sources", overview->sources},
                               {"scopes", overview->scopes}});
}

}  // namespace kendrivel::mcp
