/*
 * Checks how HTTP answers from Microsoft Graph and Dropbox are turned into errors, by comparing
 * message texts and, for a missing Dropbox scope, the log as well. Tables pair a made-up answer
 * with the expected text, and the function under test is called directly, with no network. The log
 * tests put a recording logger in place of spdlog's default one for the length of a case, so they
 * must not run beside other code that logs in the same process.
 */
#include "cloud/response_checks.h"

#include <memory>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

namespace kendrivel::cloud {
namespace {

net::Response answer(int status, std::string body, net::Headers headers = {}) {
  net::Response response;
  response.status = status;
  response.body = std::move(body);
  response.headers = std::move(headers);
  return response;
}

// The error records written while it lives.
class LogRecords {
 public:
  // The old default logger is fetched in the initialiser list, before the body installs the new
  // one; otherwise the destructor would have nothing to restore. The buffer keeps the last 16
  // records.
  LogRecords()
      : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16)),
        previous_(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>("test", sink_);
    // Level and message only, with no time or logger name, so a line can be compared as a whole
    // and begins with "error ".
    logger->set_pattern("%l %v");
    spdlog::set_default_logger(logger);
  }
  // Puts back the process-wide logger even when an assertion leaves the test early.
  ~LogRecords() { spdlog::set_default_logger(previous_); }
  std::vector<std::string> lines() const { return sink_->last_formatted(); }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

// Formatted records end with the platform's line ending, which the expected texts do not have.
std::string chomp(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

TEST(ResponseChecks, GraphAndDropboxAnswersBecomeTheirErrors) {
  const std::string graph_404 =
      R"({"error":{"code":"itemNotFound","message":"The resource could not be found."}})";
  const std::string dropbox_409 =
      R"({"error_summary":"path_lookup/not_found/..","error":{".tag":"path_lookup"}})";
  // The status decides first: 401 asks for sign-in and 429 gives the rate limit, whatever the body
  // holds. Other Graph errors quote the body as it came, so an empty one leaves "API error (503):
  // ". Dropbox errors quote error_summary if the body is strictly valid JSON, and the raw text if
  // a key is repeated or text follows the object. The Retry-After name matches in any letter case,
  // and "+7" is read as 7.
  const struct {
    const char* name;
    // A plain function pointer lets the Graph and Dropbox checks share one table.
    Error (*check)(const net::Response&);
    net::Response response;
    std::string text;
  } cases[] = {
      {"graph 401 whatever the body", check_graph_response, answer(401, "{not json"),
       "Authentication required"},
      {"graph 403", check_graph_response, answer(403, R"({"error":{"code":"accessDenied"}})"),
       R"(API error (403): {"error":{"code":"accessDenied"}})"},
      {"graph 404 keeps the document", check_graph_response, answer(404, graph_404),
       "API error (404): " + graph_404},
      {"graph 409", check_graph_response, answer(409, "nameAlreadyExists"),
       "API error (409): nameAlreadyExists"},
      {"graph 429 with Retry-After", check_graph_response,
       answer(429, "", {{"retry-after", "120"}}), "Rate limited, retry after 120 seconds"},
      {"graph 429 without", check_graph_response, answer(429, "slow down"), "Rate limited"},
      {"graph 503", check_graph_response, answer(503, ""), "API error (503): "},
      {"dropbox 401 expired token", check_dropbox_response,
       answer(
           401,
           R"({"error_summary":"expired_access_token/","error":{".tag":"expired_access_token"}})"),
       "Authentication required"},
      {"dropbox 401 not json", check_dropbox_response, answer(401, "Unauthorized"),
       "Authentication required"},
      {"dropbox 401 empty", check_dropbox_response, answer(401, ""), "Authentication required"},
      {"dropbox 403", check_dropbox_response,
       answer(403, R"({"error_summary":"no_permission/","error":{".tag":"no_permission"}})"),
       "API error (403): no_permission/"},
      {"dropbox 409 summary", check_dropbox_response, answer(409, dropbox_409),
       "API error (409): path_lookup/not_found/.."},
      {"dropbox 400 plain text", check_dropbox_response,
       answer(400, "Error in call to API function \"files/list_folder\": bad"),
       "API error (400): Error in call to API function \"files/list_folder\": bad"},
      {"dropbox 404", check_dropbox_response, answer(404, "Not Found"),
       "API error (404): Not Found"},
      {"dropbox 409 with a key twice is read as text", check_dropbox_response,
       answer(409, R"({"error_summary":"a","error_summary":"b"})"),
       R"(API error (409): {"error_summary":"a","error_summary":"b"})"},
      {"dropbox 409 trailing text is read as text", check_dropbox_response,
       answer(409, R"({"error_summary":"a"} x)"), R"(API error (409): {"error_summary":"a"} x)"},
      {"dropbox 429 with Retry-After", check_dropbox_response,
       answer(429, "", {{"Retry-After", "+7"}}), "Rate limited, retry after 7 seconds"},
      {"dropbox 429 without", check_dropbox_response, answer(429, "{}"), "Rate limited"},
      {"dropbox 500", check_dropbox_response, answer(500, "<html>oops</html>"),
       "API error (500): <html>oops</html>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.check(c.response).message(), c.text) << c.name;
  }
}

TEST(ResponseChecks, DropboxMissingScopeNamesTheScopeAndLogsOnce) {
  const struct {
    std::string body;
    // Empty when the answer names no scope; a required_scope that is not a string, such as 3,
    // counts as unnamed too.
    std::optional<std::string> scope;
    std::string log;
  } cases[] = {
      {R"({"error_summary":"missing_scope/","error":{".tag":"missing_scope","required_scope":"files.metadata.read"}})",
       "files.metadata.read",
       "error dropbox_api: Dropbox rejected files/get_metadata: token is missing the required "
       "scope \"files.metadata.read\". Grant it in the Dropbox App Console; reconnecting will not "
       "resolve this."},
      {R"({"error_summary":"missing_scope/..","error":{".tag":"missing_scope"}})", std::nullopt,
       "error dropbox_api: Dropbox rejected files/get_metadata with missing_scope but named no "
       "scope. Raw error: missing_scope/.."},
      {R"({"error_summary":"missing_scope/","error":{".tag":"missing_scope","required_scope":3}})",
       std::nullopt,
       "error dropbox_api: Dropbox rejected files/get_metadata with missing_scope but named no "
       "scope. Raw error: missing_scope/"},
  };
  for (const auto& c : cases) {
    // A fresh recorder for each row keeps the count of one record from including the rows before
    // it.
    LogRecords log;
    const Error error = classify_dropbox_response(answer(401, c.body), "files/get_metadata");
    EXPECT_EQ(error, cloud_failure::missing_scope(c.scope)) << c.body;
    EXPECT_TRUE(cloud_failure::is_missing_scope(error)) << c.body;
    // Has to be fatal, since the next line indexes the first record.
    ASSERT_EQ(log.lines().size(), 1u) << c.body;
    EXPECT_EQ(chomp(log.lines()[0]), c.log);
  }
}

TEST(ResponseChecks, OtherDropboxAuthErrorsAskForSignInWithoutLogging) {
  // Near misses of the missing-scope answer: the tag is compared with its letter case, and it must
  // sit inside an error object, so a bare string "missing_scope" is an ordinary sign-in error.
  // Unreadable and empty bodies end the same way.
  for (std::string body : {R"({"error_summary":"x","error":{".tag":"invalid_access_token"}})",
                           R"({"error_summary":"x","error":{".tag":"Missing_scope"}})",
                           R"({"error_summary":"x","error":"missing_scope"})",
                           R"({"error_summary":"x"})", "not json", ""}) {
    LogRecords log;
    EXPECT_EQ(classify_dropbox_auth_error(body, "a Dropbox request"), cloud_failure::auth_required())
        << body;
    EXPECT_TRUE(log.lines().empty()) << body;
  }
}

}  // namespace
}  // namespace kendrivel::cloud
