// The OneDrive adapter: Microsoft Graph's search of the signed-in user's drive.
#include <fmt/format.h>

#include "cloud/cloud_search.h"
#include "cloud/graph_records.h"
#include "cloud/provider_requests.h"
#include "cloud/response_checks.h"
#include "cloud/search_requests.h"
#include "net/credential_origin.h"
#include "net/url.h"
#include "util/json_text.h"
#include "util/rfc3339.h"
#include "util/text.h"

namespace kendrivel::cloud {

namespace {

// The most items asked for in one request; larger searches go through several pages.
constexpr uint64_t kGraphSearchPageSize = 200;

// `lower_query` must already be lowered, since only the name is lowered here. With the query
// "report", "Q3-Report.docx" is a filename match; a hit whose name lacks the text is taken as a
// content match. A missing or unreadable date becomes 0, as does a missing size.
models::ContentSearchMatch to_match(const DriveItem& item, const CloudSearchRequest& request,
                                    const std::string& lower_query) {
  const std::string name = item.name.value_or("");
  return {.path = drive_path(item.parent_reference, name),
          .source_id = request.source_id,
          .match_type = unicode_lower(name).find(lower_query) != std::string::npos
                            ? models::MatchType::kFilename
                            : models::MatchType::kContent,
          .modified_at = item.last_modified_date_time
                             ? parse_rfc3339_unix_seconds(*item.last_modified_date_time).value_or(0)
                             : 0,
          .size = item.size.value_or(0),
          .snippet = std::nullopt,
          .remote_id = item.id};
}

// One answer of the search; `next_link` is empty on the last page.
struct GraphSearchPage {
  std::vector<DriveItem> items;
  std::optional<std::string> next_link;
};

// Expects an answer already known to be a success, so its own failures carry status 0 rather than
// an HTTP status. One unreadable item fails the whole page, and with it the search.
Result<GraphSearchPage> read_page(const net::Response& response) {
  auto parse_failure = [](std::string_view why) {
    return cloud_failure::api(0, fmt::format("Failed to parse search response: {}", why));
  };
  auto document = parse_json_text(response.body);
  if (!document) return std::unexpected(parse_failure(document.error().message()));
  const Json& body = document->value();
  auto value = body.is_object() ? body.find("value") : body.end();
  if (!body.is_object() || value == body.end() || !value->is_array()) {
    return std::unexpected(parse_failure("missing field `value`"));
  }
  GraphSearchPage page;
  for (const Json& element : *value) {
    auto item = read_drive_item(*document, element);
    if (!item) return std::unexpected(parse_failure(item.error().message()));
    page.items.push_back(std::move(*item));
  }
  // A next link that is absent or not a string ends the paging without an error.
  if (auto next = body.find("@odata.nextLink"); next != body.end() && next->is_string()) {
    page.next_link = next->get<std::string>();
  }
  return page;
}

// Searches in two steps: `collect` walks the pages and gathers raw items, then `search` filters
// them and turns them into matches. Errors travel as cloud errors up to `search`, which translates
// them once for its caller.
class OneDriveSearchAdapter final : public CloudSearchAdapter {
 public:
  explicit OneDriveSearchAdapter(GraphClient client) : client_(std::move(client)) {}

  std::expected<CloudSearchMatches, CloudSearchError> search(
      const CloudSearchRequest& request) const override {
    // Filtering comes after collecting, so items dropped below have already counted towards
    // max_results, and the answer can hold fewer matches than that.
    auto items = collect(request);
    if (!items) return std::unexpected(cloud_error_to_search_error(items.error()));
    const std::string lower_query = unicode_lower(request.query);
    CloudSearchMatches matches;
    for (const DriveItem& item : *items) {
      // Graph gives the file facet to files only, so folders drop out here. The name test must
      // come before the extension test, which dereferences it.
      if (!item.file || !item.name) continue;
      if (!passes_extensions(*item.name, request.extensions)) continue;
      matches.push_back(to_match(item, request, lower_query));
      if (matches.size() >= request.max_results) break;
    }
    return matches;
  }

  std::string_view provider_name() const override { return "OneDrive"; }

 private:
  // The pages' items until max_results are collected or no page follows.
  Result<std::vector<DriveItem>> collect(const CloudSearchRequest& request) const {
    // A search for 50 results asks for a page of 50; one for 500 asks for 200 at a time. $select
    // has to name each field that the filter and `to_match` use, or it would arrive empty.
    std::string url = fmt::format(
        "{}/me/drive/root/search(q='{}')?$top={}&$select=id,name,size,lastModifiedDateTime,"
        "parentReference,file",
        client_.base_url(), net::encode_query_component(request.query),
        std::min(request.max_results, kGraphSearchPageSize));
    std::vector<DriveItem> items;
    while (true) {
      // Built anew for each page, so that each request gets only the time still left before the
      // one deadline of the whole search.
      net::Request get = client_.request("GET", url);
      if (auto bounded = bound_by_deadline(get, request.deadline); !bounded) {
        return std::unexpected(std::move(bounded.error()));
      }
      auto response = client_.send(get);
      if (!response) return std::unexpected(std::move(response.error()));
      if (response->status < 200 || response->status > 299) {
        return std::unexpected(check_graph_response(*response));
      }
      auto page = read_page(*response);
      if (!page) return std::unexpected(std::move(page.error()));
      for (DriveItem& item : page->items) items.push_back(std::move(item));
      // Pages are added whole, so the last may overshoot: for 250 results, two full pages give 400
      // items and the surplus 150 are cut.
      if (items.size() >= request.max_results) {
        items.resize(request.max_results);
        return items;
      }
      if (!page->next_link) return items;
      // Graph's next link is a complete URL with the query and the paging position in it, so it
      // replaces the old one as it stands. Its origin is checked before the loop builds the next
      // request, which carries the token.
      url = std::move(*page->next_link);
      // The token goes only to the Graph service.
      if (!net::check_credential_origin(url, client_.base_url())) {
        return std::unexpected(
            cloud_failure::api(0, "Failed to parse search response: the next page leaves Graph"));
      }
    }
  }

  GraphClient client_;
};

}  // namespace

std::unique_ptr<CloudSearchAdapter> onedrive_search_adapter(GraphClient client) {
  return std::make_unique<OneDriveSearchAdapter>(std::move(client));
}

}  // namespace kendrivel::cloud
