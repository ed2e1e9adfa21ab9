/*
 * Answers a search request in one of two modes. search_tool refuses inputs that do not belong to
 * the chosen mode, then calls files_mode, which turns the request into one database filter and
 * runs it as records, a count or counts by source, or content_mode, which merges hits from the
 * local index and the cloud sources. Both read the catalogue under a permit of the shared gate.
 * Database failures leave as unexpected errors, while mistakes the caller can correct come back as
 * tool results. Pages are cut to a token budget, and the offset of the next one is counted from
 * what was really sent.
 */
#include <algorithm>
#include <future>

#include "mcp/read_gate.h"
#include "mcp/tools.h"
#include "persistence/filtered_files.h"
#include "persistence/scopes.h"
#include "persistence/sources.h"
#include "search/content_search.h"
#include "sources/cloud_search.h"
#include "util/expected_macros.h"
#include "util/text.h"

namespace kendrivel::mcp {
namespace {

constexpr uint64_t kDefaultLimit = 50;
constexpr uint64_t kMaxLimit = 500;
constexpr uint64_t kDefaultMaxResults = 50;
constexpr uint64_t kMaxMaxResults = 200;
// How far content search pages reach: each page asks every index again for the hits up to its
// end, so the window stays small.
constexpr uint64_t kMaxContentHits = 1000;
// Far longer than any path (PATH_MAX is 4096), and short enough that no term of it makes a
// pattern beyond SQLite's limit of 50,000 bytes.
constexpr size_t kMaxQueryBytes = 8192;

// Text made only of white space counts as absent, in the mode check as well as in the filters.
bool has_text(const std::optional<std::string>& text) {
  return text && !trim_unicode_space(*text).empty();
}

models::SortColumn sort_column(std::optional<SearchSortInput> sort) {
  switch (sort.value_or(SearchSortInput::kName)) {
    case SearchSortInput::kName:
      return models::SortColumn::kName;
    case SearchSortInput::kSize:
      return models::SortColumn::kSize;
    default:
      return models::SortColumn::kModifiedAt;
  }
}

// Without a choice of sort, content hits are ordered by date modified, whereas sort_column above
// falls back to the name.
models::SortOrder content_sort_order(std::optional<SearchSortInput> sort) {
  switch (sort.value_or(SearchSortInput::kDateModified)) {
    case SearchSortInput::kName:
      return models::SortOrder::kName;
    case SearchSortInput::kSize:
      return models::SortOrder::kSize;
    default:
      return models::SortOrder::kDateModified;
  }
}

// An absent list admits every source; a list that is present but empty admits none.
bool in_ids(const std::optional<std::vector<uint64_t>>& ids, int64_t id) {
  return !ids || std::find(ids->begin(), ids->end(), static_cast<uint64_t>(id)) != ids->end();
}

// The listing fails as an invalid argument only for a search text that does not parse.
std::string query_failure_text(const Error& error) {
  if (error.code() != ErrorCode::kInvalidArgument) return error.message();
  std::string_view reason = error.message();
  // The reason may already open with the persistence layer's own prefix, which is dropped so that
  // the reply does not carry two.
  if (reason.starts_with(persistence::kInvalidQueryPrefix)) {
    reason.remove_prefix(persistence::kInvalidQueryPrefix.size());
  }
  return fmt::format("Invalid search query: {}", reason);
}

ToolReply files_mode(const ConnectionContext& context, const SearchInput& input) {
  const bool show_hidden = input.filter.include_hidden.value_or(false);
  // A limit above 500 is lowered to 500, not refused, and a missing one means 50.
  const uint64_t limit = std::min(input.limit.value_or(kDefaultLimit), kMaxLimit);
  const uint64_t offset = input.offset.value_or(0);
  const auto column = sort_column(input.sort_by);
  const auto direction = input.sort_dir == SortDirInput::kDesc ? models::SortDirection::kDesc
                                                               : models::SortDirection::kAsc;
  // Held until the function returns, so the source list, the scope and the final query all run
  // under the same permit.
  auto permit = mcp_read_gate().acquire();
  std::vector<models::Source> sources;
  // Sources are needed only to turn a path prefix into folders of the catalogue; without a prefix
  // the empty list is never looked at.
  if (has_text(input.filter.path_prefix)) {
    auto loaded = persistence::load_sources(context.db);
    if (!loaded) return std::unexpected(database_error(loaded.error().message()));
    sources = std::move(*loaded);
  }
  const auto criteria = filter_criteria_from_input(input.filter, sources);
  std::optional<models::Scope> scope;
  if (input.scope_id) {
    const auto id = static_cast<int64_t>(*input.scope_id);
    auto read = context.db.with_reader(
        [id](persistence::Connection& conn) { return persistence::get_scope_by_id(conn, id); });
    if (!read) return std::unexpected(database_error(read.error()));
    // An unknown id is the caller's to correct, so it goes out as a tool result and not as a
    // database error.
    if (!*read) return tool_error_result(fmt::format("Scope not found: id {}", *input.scope_id));
    scope = std::move(**read);
  }
  auto filter = persistence::build_filter_where(criteria, show_hidden);
  if (!filter) return tool_error_result(query_failure_text(filter.error()));
  if (scope) {
    // The scope's stored filters are built with the same show_hidden as the request's own and then
    // joined with them, so the three result kinds below work on a single filter. A stored search
    // text that does not parse is reported in the same words as one from the request.
    auto scope_filter = persistence::build_filter_where(scope->filters, show_hidden);
    if (!scope_filter) return tool_error_result(query_failure_text(scope_filter.error()));
    filter = persistence::narrow_filter(std::move(*scope_filter), std::move(*filter), show_hidden);
  }

  switch (input.result) {
    case SearchResultKind::kRecords: {
      // One row beyond the page tells whether another page follows.
      auto statement =
          persistence::files_statement(std::move(*filter), limit + 1, offset, column, direction);
      bool more_rows = false;
      auto records =
          context.db.with_reader([&](persistence::Connection& conn) -> Result<std::vector<Json>> {
            ASSIGN_OR_RETURN(auto entries, persistence::run_filtered_files(conn, statement));
            // With a limit of 50 the statement asks for 51 rows. If 51 arrive, more_rows is set
            // and the extra row is dropped before tags and labels are looked up; with 50 or fewer
            // this was the last page.
            more_rows = entries.size() > limit;
            if (more_rows) entries.resize(limit);
            return attach_tags_and_labels(conn, entries);
          });
      if (!records) return std::unexpected(database_error(records.error()));
      const size_t kept = records_within_budget(*records, kPageMembersTokens);
      // The next offset counts the records kept, not those read: at offset 100, when 30 of 50 rows
      // fit the budget, the page points to 130 and the other 20 are read again. Either a further
      // row or such a cut means that more follows.
      Page page{more_rows || kept < records->size(), offset + kept};
      Json reply{{"records", Json::array()}};
      for (size_t i = 0; i < kept; ++i) reply["records"].push_back(std::move((*records)[i]));
      add_page_members(reply, "search", page);
      return json_text_result(reply);
    }
    case SearchResultKind::kCount: {
      auto statement = persistence::count_statement(std::move(*filter));
      auto count = context.db.with_reader([&](persistence::Connection& conn) {
        return persistence::run_filtered_count(conn, statement);
      });
      if (!count) return std::unexpected(database_error(count.error()));
      return json_text_result(JsonValue{{"count", *count}});
    }
    case SearchResultKind::kCountBySource: {
      auto statement = persistence::counts_by_source_statement(std::move(*filter));
      auto counts = context.db.with_reader([&](persistence::Connection& conn) {
        return persistence::run_filtered_counts_by_source(conn, statement);
      });
      if (!counts) return std::unexpected(database_error(counts.error()));
      JsonValue entries = JsonValue::array();
      for (const auto& [source_id, count] : *counts) {
        entries.push_back(JsonValue{{"source_id", source_id}, {"count", count}});
      }
      return json_text_result(JsonValue{{"counts", std::move(entries)}});
    }
  }
  return tool_error_result("unknown result kind");
}

// Searches file contents. Catalogue reads come first under a permit, then the cloud and local
// searches run side by side, and the merged hits are sorted, cut to the window and paged.
ToolReply content_mode(const ConnectionContext& context, const SearchInput& input) {
  const auto& query = input.filter.query;
  // This check also guarantees that the query holds a value, which the dereferences below rely on.
  if (!has_text(query)) return tool_error_result("content search requires a non-empty query");
  const uint64_t max_results =
      std::min(input.max_results.value_or(kDefaultMaxResults), kMaxMaxResults);
  const uint64_t offset = input.offset.value_or(0);
  // Offset 999 can still show the last hit of the window; 1000 is refused.
  if (offset >= kMaxContentHits) {
    return tool_error_result(fmt::format(
        "Content search pages reach the first {} hits; offset {} is beyond them. Narrow the "
        "query to see later hits.",
        kMaxContentHits, offset));
  }
  // Every page asks the indexes for the whole window: an index cuts its answer in its own order,
  // which among hits of equal sort keys is not ours, so windows of different lengths would hold
  // different hits of a tie.
  const uint64_t wanted = kMaxContentHits;
  const auto order = content_sort_order(input.sort_by);

  std::optional<std::vector<int64_t>> cloud_ids;
  // An absent list stays absent instead of becoming an empty one, the same distinction that in_ids
  // makes for the local sources.
  if (input.filter.source_ids) {
    cloud_ids.emplace(input.filter.source_ids->begin(), input.filter.source_ids->end());
  }
  std::vector<std::string> scope_paths;
  std::vector<search::CloudSearchSource> cloud_sources;
  {
    // The block ends the permit before any search starts, so a long search does not keep other
    // tools from the catalogue.
    auto permit = mcp_read_gate().acquire();
    auto sources = persistence::load_sources(context.db);
    if (!sources) return std::unexpected(database_error(sources.error().message()));
    auto cloud = search::cloud_sources_for_search(context.db, cloud_ids);
    if (!cloud) return std::unexpected(database_error(cloud.error().message()));
    for (const auto& source : *sources) {
      // local() is null for a source that is not a local folder; those are left to the cloud
      // searches.
      if (const auto* local = source.local(); local && in_ids(input.filter.source_ids, source.id)) {
        scope_paths.push_back(local->path);
      }
    }
    cloud_sources = std::move(*cloud);
  }

  // The cloud searches run beside the local one and are awaited in the order they started.
  std::vector<std::future<Result<search::ContentSearchMatches>>> cloud_searches;
  // The tasks hold references into cloud_sources and to the request, so that vector must not
  // change while they run. A future from std::async waits for its task when destroyed, and
  // cloud_searches is declared after cloud_sources, so even an early return joins the tasks before
  // the data they use goes away.
  for (const auto& cloud : cloud_sources) {
    cloud_searches.push_back(std::async(std::launch::async, [&cloud, &query, &input, wanted] {
      return sources::search_cloud_source(cloud, *query, input.filter.extensions, wanted);
    }));
  }
  search::ContentSearchMatches matches;
  // When the chosen sources include no local folder, the local search is skipped and the hits come
  // from the cloud alone.
  if (!scope_paths.empty()) {
    search::SearchOptions options{std::move(scope_paths), input.filter.extensions, wanted, order};
    auto found = context.orchestrator.search(*query, options);
    // A failed local search fails the whole request, unlike a failed cloud source, which is only
    // listed in cloud_errors beside the hits of the others.
    if (!found) return tool_error_result(found.error().message());
    matches = std::move(*found);
  }
  Json cloud_errors = Json::array();
  for (size_t i = 0; i < cloud_sources.size(); ++i) {
    auto found = cloud_searches[i].get();
    if (found) {
      for (auto& match : *found) matches.push_back(std::move(match));
      continue;
    }
    const auto& source = cloud_sources[i].source;
    cloud_errors.push_back(Json{{"provider", search::cloud_provider_label(source)},
                                {"source_id", source.id},
                                {"error", found.error().message()}});
  }
  // Each search may bring up to 1000 hits in its own order, so the merged list is sorted before it
  // is cut: two full answers make 2000 hits, of which the first 1000 stay.
  search::sort_search_matches(matches, order);
  if (matches.size() > wanted) matches.resize(wanted);
  // Both ends are clamped to the hits at hand. With 120 hits and 50 asked for, offset 100 gives
  // 100 to 120, and offset 300 gives an empty page at 120.
  const size_t first = std::min<size_t>(offset, matches.size());
  const size_t end = std::min<size_t>(offset + max_results, matches.size());
  std::vector<Json> hits(matches.begin() + static_cast<std::ptrdiff_t>(first),
                         matches.begin() + static_cast<std::ptrdiff_t>(end));
  // The cloud errors share the reply with the hits, so their size is charged to the budget first.
  // It has to be measured before the next statement moves them away.
  const size_t kept = records_within_budget(hits, result_tokens(cloud_errors) + kPageMembersTokens);
  Json reply{{"hits", Json::array()}, {"cloud_errors", std::move(cloud_errors)}};
  for (size_t i = 0; i < kept; ++i) reply["hits"].push_back(std::move(hits[i]));
  add_page_members(reply, "search", Page{first + kept < matches.size(), first + kept});
  return json_text_result(reply);
}

}  // namespace

// Returns a message when an input does not belong to the chosen mode, else nothing. In content
// mode all misplaced inputs are gathered, so the caller can correct them in one go.
std::optional<std::string> check_search_mode_inputs(const SearchInput& input) {
  if (input.mode == SearchMode::kFiles) {
    if (input.max_results) {
      return "`max_results` applies only to mode \"content\"; files mode uses `limit`/`offset`";
    }
    return std::nullopt;
  }
  std::vector<std::string_view> names;
  if (input.result != SearchResultKind::kRecords) names.push_back("result");
  if (input.scope_id) names.push_back("scope_id");
  if (input.limit) names.push_back("limit");
  if (input.sort_dir) names.push_back("sort_dir");
  // An empty tag list and a blank path prefix pass as not given. The other optional inputs are
  // named as soon as they are present, so include_hidden is refused even when it is false.
  if (input.filter.tag_ids && !input.filter.tag_ids->empty()) names.push_back("tag_ids");
  if (input.filter.tag_mode) names.push_back("tag_mode");
  if (input.filter.label_filter) names.push_back("label_filter");
  if (has_text(input.filter.path_prefix)) names.push_back("path_prefix");
  if (input.filter.include_hidden) names.push_back("include_hidden");
  if (names.empty()) return std::nullopt;
  return fmt::format("these inputs apply only to mode \"files\", not \"content\": {}",
                     fmt::join(names, ", "));
}

// Blank text and empty tag lists leave their criteria untouched, so they do not restrict the
// search. When the input has a path prefix, the caller must pass the loaded sources.
models::FilterCriteria filter_criteria_from_input(const FileFilterInput& input,
                                                  const std::vector<models::Source>& sources) {
  models::FilterCriteria criteria;
  if (input.source_ids) criteria.source_ids = *input.source_ids;
  if (input.extensions) criteria.type_filters = *input.extensions;
  if (has_text(input.query)) criteria.search_text = input.query;
  if (has_text(input.path_prefix)) {
    for (const auto& source : sources) {
      if (!in_ids(input.source_ids, source.id)) continue;
      std::string folder = catalogue_folder(source, *input.path_prefix);
      // Several sources can map the prefix to the same folder, which is kept once.
      if (std::ranges::find(criteria.path_prefixes, folder) == criteria.path_prefixes.end()) {
        criteria.path_prefixes.push_back(std::move(folder));
      }
    }
    // No source to look in: the prefix as written, which matches nothing.
    if (criteria.path_prefixes.empty()) criteria.path_prefixes = {*input.path_prefix};
  }
  if (input.tag_ids && !input.tag_ids->empty()) {
    // A missing tag_mode counts as kOr; only an explicit kAnd asks for all the tags.
    criteria.tag_filter = models::TagFilter{*input.tag_ids, input.tag_mode == TagModeInput::kAnd
                                                                ? models::TagFilterMode::kAnd
                                                                : models::TagFilterMode::kOr};
  }
  if (input.label_filter) {
    using Kind = models::ColorLabelFilter::Kind;
    switch (input.label_filter->kind) {
      case LabelFilterInput::Kind::kSpecific:
        // A request for specific labels that names none leaves the label filter unset.
        if (!input.label_filter->label_ids.empty()) {
          criteria.color_label_filter =
              models::ColorLabelFilter{Kind::kSpecific, input.label_filter->label_ids};
        }
        break;
      case LabelFilterInput::Kind::kAny:
        criteria.color_label_filter = models::ColorLabelFilter{Kind::kAny, {}};
        break;
      case LabelFilterInput::Kind::kNone:
        criteria.color_label_filter = models::ColorLabelFilter{Kind::kNone, {}};
        break;
    }
  }
  return criteria;
}

// Entry point of the tool. Both checks run before either mode starts, so a refused request takes
// no permit and reads nothing.
ToolReply search_tool(const ConnectionContext& context, const SearchInput& input) {
  if (auto message = check_search_mode_inputs(input)) return tool_error_result(*message);
  // The length is counted in bytes, not characters: 8192 passes and 8193 is refused, in both
  // modes.
  if (input.filter.query && input.filter.query->size() > kMaxQueryBytes) {
    return tool_error_result(fmt::format("Invalid search query: longer than {} bytes ({})",
                                         kMaxQueryBytes, input.filter.query->size()));
  }
  return input.mode == SearchMode::kFiles ? files_mode(context, input)
                                          : content_mode(context, input);
}

}  // namespace kendrivel::mcp
