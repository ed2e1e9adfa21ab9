// The Dropbox adapter: files/search_v2 over the whole account, then files/search/continue_v2.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cloud/cloud_search.h"
#include "cloud/response_checks.h"
#include "cloud/search_requests.h"
#include "util/json_text.h"
#include "util/rfc3339.h"

namespace kendrivel::cloud {

namespace {

// Caps what one search request asks for. With max_results at 250 the first request asks for 100,
// and collect follows the cursor until it holds 250 matches or the pages end.
constexpr uint64_t kDropboxSearchPageSize = 100;

// Members other than the tag stay empty when the reply omits them or sends null; to_match chooses
// the fallbacks.
struct SearchFile {
  std::string tag;
  std::optional<std::string> id;
  std::optional<std::string> path;  // path_display, else path_lower
  std::optional<uint64_t> size;
  std::optional<std::string> server_modified;
};

struct SearchMatch {
  SearchFile file;
  std::optional<std::string> match_type;
};

// The cursor and has_more are kept apart because collect goes on only when it has both.
struct DropboxSearchPage {
  std::vector<SearchMatch> matches;
  std::optional<std::string> cursor;
  bool has_more = false;
};

// Reads the reply strictly: a required member missing or a member of the wrong type fails it.
class PageReader {
 public:
  // Looks up the top-level members first, then converts the matches one by one; a single bad match
  // fails the whole page. The pointers point into `body`, which must outlive the call.
  std::optional<DropboxSearchPage> read(const Json& body) {
    if (!body.is_object()) return fail("expected an object");
    const Json* matches = member(body, "matches", Json::value_t::array, true);
    const Json* has_more = member(body, "has_more", Json::value_t::boolean, true);
    const Json* cursor = member(body, "cursor", Json::value_t::string, false);
    // One check covers all three lookups. A required member that came back as nullptr has left a
    // reason, so `matches` and `has_more` can be dereferenced below.
    if (!why_.empty()) return std::nullopt;
    DropboxSearchPage page;
    page.has_more = has_more->get<bool>();
    if (cursor) page.cursor = cursor->get<std::string>();
    for (const Json& match : *matches) {
      auto read = read_match(match);
      if (!read) return std::nullopt;
      page.matches.push_back(std::move(*read));
    }
    return page;
  }
  const std::string& why() const { return why_; }

 private:
  std::optional<DropboxSearchPage> fail(std::string why) {
    if (why_.empty()) why_ = std::move(why);
    return std::nullopt;
  }

  // The member, nullptr when absent or null; a wrong type or a missing required one is noted.
  const Json* member(const Json& object, const char* key, Json::value_t type, bool required) {
    auto found = object.find(key);
    // Null counts as absent: a null "cursor" reads as no cursor, while a null "has_more" fails
    // with "missing field `has_more`".
    if (found == object.end() || found->is_null()) {
      if (required && why_.empty()) why_ = fmt::format("missing field `{}`", key);
      return nullptr;
    }
    const bool number_ok = type == Json::value_t::number_unsigned && found->is_number_unsigned();
    if (found->type() != type && !number_ok) {
      if (why_.empty()) why_ = fmt::format("invalid type of field `{}`", key);
      return nullptr;
    }
    return &*found;
  }

  // Reads one match. Every empty return leaves a reason in why_, which `call` puts into its error
  // message.
  std::optional<SearchMatch> read_match(const Json& match) {
    if (!match.is_object()) {
      why_ = "expected a match object";
      return std::nullopt;
    }
    SearchMatch read;
    const Json* wrapper = member(match, "metadata", Json::value_t::object, true);
    const Json* type = member(match, "match_type", Json::value_t::object, false);
    // Highlight spans are checked but not kept: a malformed span fails the page, yet nothing of it
    // reaches SearchMatch.
    const Json* spans = member(match, "highlight_spans", Json::value_t::array, false);
    if (!why_.empty()) return std::nullopt;
    if (type) {
      const Json* tag = member(*type, ".tag", Json::value_t::string, true);
      if (!tag) return std::nullopt;
      read.match_type = tag->get<std::string>();
    }
    if (spans) {
      for (const Json& span : *spans) {
        if (!span.is_object()) {
          why_ = "invalid highlight span";
          return std::nullopt;
        }
        // The returned pointers are ignored on purpose; the lookups matter only for the reason
        // they may note in why_.
        member(span, "highlight_str", Json::value_t::string, true);
        member(span, "is_highlighted", Json::value_t::boolean, true);
        if (!why_.empty()) return std::nullopt;
      }
    }
    // The file's data sits two levels down, as in {"metadata":{"metadata":{".tag":"file"}}}, so
    // the wrapper is opened first.
    const Json* file = member(*wrapper, "metadata", Json::value_t::object, true);
    if (!file) return std::nullopt;
    const Json* tag = member(*file, ".tag", Json::value_t::string, true);
    const Json* id = member(*file, "id", Json::value_t::string, false);
    const Json* display = member(*file, "path_display", Json::value_t::string, false);
    const Json* lower = member(*file, "path_lower", Json::value_t::string, false);
    // A size of 12 is accepted, but -1 or 1.5 has another JSON type and fails the page instead of
    // being read as unknown.
    const Json* size = member(*file, "size", Json::value_t::number_unsigned, false);
    const Json* modified = member(*file, "server_modified", Json::value_t::string, false);
    member(*file, "name", Json::value_t::string, false);
    // Past this check `tag` is not null, since it was required; the other pointers may still be
    // null and are tested one by one.
    if (!why_.empty()) return std::nullopt;
    read.file.tag = tag->get<std::string>();
    if (id) read.file.id = id->get<std::string>();
    if (display) {
      read.file.path = display->get<std::string>();
    } else if (lower) {
      read.file.path = lower->get<std::string>();
    }
    if (size) read.file.size = size->get<uint64_t>();
    if (modified) read.file.server_modified = modified->get<std::string>();
    return read;
  }

  // Empty means no failure so far. It is never cleared, so a reader serves one reply, and `call`
  // makes a new one each time.
  std::string why_;
};

// Drops whatever is not tagged "file". This runs after collect has cut the list to max_results, so
// 10 collected matches with 3 folders among them yield 7 results.
std::optional<models::ContentSearchMatch> to_match(const SearchMatch& match,
                                                   const std::string& source_id) {
  if (match.file.tag != "file") return std::nullopt;
  // An absent match type equals neither text and so counts as a content match; a hit in both name
  // and content counts as a filename match.
  const bool by_name = match.match_type == "filename" || match.match_type == "filename_and_content";
  return models::ContentSearchMatch{
      .path = match.file.path.value_or("/unknown"),
      .source_id = source_id,
      .match_type = by_name ? models::MatchType::kFilename : models::MatchType::kContent,
      .modified_at = match.file.server_modified
                         ? parse_rfc3339_unix_seconds(*match.file.server_modified).value_or(0)
                         : 0,
      .size = match.file.size.value_or(0),
      .snippet = std::nullopt,
      .remote_id = match.file.id};
}

class DropboxSearchAdapter final : public CloudSearchAdapter {
 public:
  explicit DropboxSearchAdapter(DropboxClient client) : client_(std::move(client)) {}

  // All or nothing: if any page fails, the matches from earlier pages are discarded and only the
  // error is returned.
  std::expected<CloudSearchMatches, CloudSearchError> search(
      const CloudSearchRequest& request) const override {
    auto found = collect(request);
    if (!found) return std::unexpected(cloud_error_to_search_error(found.error()));
    CloudSearchMatches matches;
    for (const SearchMatch& match : *found) {
      if (auto converted = to_match(match, request.source_id)) {
        matches.push_back(std::move(*converted));
      }
    }
    return matches;
  }

  std::string_view provider_name() const override { return "Dropbox"; }

 private:
  // Sends one request and reads one page, for the first search and its continuations alike;
  // `parse_context` only begins the message of a parse failure.
  Result<DropboxSearchPage> call(std::string_view route, const nlohmann::json& body,
                                      std::string_view parse_context,
                                      const CloudSearchRequest& request) const {
    net::Request post = client_.rpc_request(route, body);
    // The limit has to be on the request before it is sent. Every page is bound by the same
    // request.deadline, and a failure here returns without sending.
    if (auto bounded = bound_by_deadline(post, request.deadline); !bounded) {
      return std::unexpected(std::move(bounded.error()));
    }
    auto response = client_.send(post);
    if (!response) return std::unexpected(std::move(response.error()));
    if (response->status < 200 || response->status > 299) {
      return std::unexpected(check_dropbox_response(*response));
    }
    auto document = parse_json_text(response->body);
    PageReader reader;
    std::optional<DropboxSearchPage> page;
    if (document) page = reader.read(document->value());
    // The page is empty either because the body is not JSON or because its shape is wrong. The
    // message takes the parser's text in the first case and the reader's in the second, as in
    // "Failed to parse search_v2 response: missing field `has_more`".
    if (!page) {
      return std::unexpected(
          cloud_failure::api(0, fmt::format("{}: {}", parse_context,
                                         document ? reader.why() : document.error().message())));
    }
    return std::move(*page);
  }

  Result<std::vector<SearchMatch>> collect(const CloudSearchRequest& request) const {
    nlohmann::json options = {
        {"max_results", std::min(request.max_results, kDropboxSearchPageSize)},
        {"filename_only", false},
        {"file_status", {{".tag", "active"}}}};
    // An empty extension list is treated like none: the option is left out, so the search is not
    // narrowed by extension.
    if (request.extensions && !request.extensions->empty()) {
      options["file_extensions"] = *request.extensions;
    }
    const nlohmann::json body = {{"query", request.query},
                                 {"options", options},
                                 {"match_field_options", {{"include_highlights", false}}}};
    auto page = call("/files/search_v2", body, "Failed to parse search_v2 response", request);
    if (!page) return std::unexpected(std::move(page.error()));
    std::vector<SearchMatch> collected = std::move(page->matches);
    std::optional<std::string> cursor = std::move(page->cursor);
    bool more = page->has_more;
    // Stops when Dropbox reports no more, when enough matches are held, or when no cursor came. A
    // page with no matches does not end the loop if it brings a cursor and has_more.
    while (more && collected.size() < request.max_results && cursor) {
      auto next = call("/files/search/continue_v2", {{"cursor", *cursor}},
                       "Failed to parse search continue response", request);
      if (!next) return std::unexpected(std::move(next.error()));
      for (SearchMatch& match : next->matches) collected.push_back(std::move(match));
      cursor = std::move(next->cursor);
      more = next->has_more;
    }
    // Pages are appended whole, so the last may overshoot: three pages of 100 for a max_results of
    // 250 leave 50 to cut.
    if (collected.size() > request.max_results) collected.resize(request.max_results);
    return collected;
  }

  DropboxClient client_;
};

}  // namespace

std::unique_ptr<CloudSearchAdapter> dropbox_search_adapter(DropboxClient client) {
  return std::make_unique<DropboxSearchAdapter>(std::move(client));
}

}  // namespace kendrivel::cloud
