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

ToolReply list_facets_tool(const ConnectionContext& context) {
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
  return json_text_result(Json{{"tags", std::move(vocabulary->first)},
                               {"labels", std::move(vocabulary->second)},
                               {"extensions", *extensions}});
}

ToolReply index_overview_tool(const ConnectionContext& context) {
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
