/*
 * Checks the functions that read what a WebDAV server sends back, using literal bodies and no
 * connection. parse_multistatus() turns a listing into entries, href_to_relative_path() maps the
 * address of an entry to a path below the source root, and parse_http_date() turns a date into
 * Unix seconds. The last two functions look into error bodies for the reason behind a refusal.
 * Unusable input mostly ends in an empty optional, false or an outcome value; a body that is not
 * well-formed XML is an error for parse_multistatus() alone.
 */
#include "network/webdav_multistatus.h"

#include <gtest/gtest.h>

namespace kendrivel::network {
namespace {

TEST(ParseMultistatus, ReadsAcceptedPropstatsWhateverThePrefix) {
  const std::string body = R"(<?xml version="1.0"?>
<a:multistatus xmlns:a="DAV:" xmlns:lp1="DAV:">
  <a:response><a:href> /dav/Docs/ </a:href>
    <a:propstat><a:prop><lp1:resourcetype><a:collection/></lp1:resourcetype>
      <lp1:getetag>&quot;abc&quot;</lp1:getetag><lp1:getcontentlength>4096</lp1:getcontentlength>
    </a:prop><a:status>HTTP/1.1 200 OK</a:status></a:propstat>
    <a:propstat><a:prop><a:getcontentlength/></a:prop><a:status>HTTP/1.1 404 Not Found</a:status></a:propstat>
  </a:response>
  <response xmlns="DAV:"><href>/dav/a.txt</href><propstat><prop>
    <getcontentlength> 42 </getcontentlength><getetag>  </getetag>
    <getlastmodified>Tue, 15 Apr 2025 10:00:00 GMT</getlastmodified><resourcetype/>
  </prop><status>HTTP/1.1 200 OK</status></propstat></response>
  <D:response xmlns:D="DAV:"><D:href>/dav/gone</D:href><D:propstat><D:prop/>
    <D:status>HTTP/1.1 404 Not Found</D:status></D:propstat></D:response>
  <D:response xmlns:D="DAV:"><D:href></D:href><D:propstat><D:prop/>
    <D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>
  <D:response xmlns:D="DAV:"><D:href>/dav/odd</D:href><D:status>HTTP/1.1 200 OK</D:status></D:response>
</a:multistatus>)";
  auto responses = parse_multistatus(body);
  ASSERT_TRUE(responses) << responses.error().message();
  // Five responses go in and two come out. Dropped are the one whose only propstat is a 404, the
  // one with an empty href, and the one with a status but no propstat.
  ASSERT_EQ(responses->size(), 2u);
  const MultistatusResponse& docs = (*responses)[0];
  EXPECT_EQ(docs.href, "/dav/Docs/");
  EXPECT_TRUE(docs.is_collection);
  // The entity is decoded, but the quotes stay, being part of the ETag.
  EXPECT_EQ(docs.etag, "\"abc\"");
  const MultistatusResponse& file = (*responses)[1];
  EXPECT_FALSE(file.is_collection);
  EXPECT_EQ(file.content_length, 42u);
  // An ETag of nothing but spaces counts as absent, not as an empty string.
  EXPECT_EQ(file.etag, std::nullopt);
  EXPECT_EQ(file.last_modified, "Tue, 15 Apr 2025 10:00:00 GMT");
}

TEST(ParseMultistatus, LengthsAndMalformedBodies) {
  // Besides signs, fractions and text, the list holds 2^63, one more than a signed 64-bit integer
  // can store, and 2^64 - 1, the largest unsigned one. A bad length costs only that field: the
  // response itself is still returned.
  for (const char* length : {"-1", "-5", "4.2", "1.5e3", "abc", "", "9223372036854775808",
                             "18446744073709551615"}) {
    auto parsed = parse_multistatus(fmt::format(
        "<multistatus xmlns='DAV:'><response><href>/a</href><propstat><prop><getcontentlength>{}"
        "</getcontentlength></prop><status>HTTP/1.1 200 OK</status></propstat></response>"
        "</multistatus>",
        length));
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->size(), 1u);
    EXPECT_EQ((*parsed)[0].content_length, std::nullopt) << length;
  }
  // An empty body is a valid answer with no entries, whereas the unclosed body tag below is an
  // error.
  EXPECT_TRUE(parse_multistatus("")->empty());
  auto html = parse_multistatus("<html><body>oops</html>");
  ASSERT_FALSE(html);
  EXPECT_TRUE(html.error().message().starts_with("Malformed WebDAV multistatus response: "));
}

TEST(HrefToRelativePath, MapsHrefsBelowTheRootOnly) {
  auto root = net::Url::parse("https://h/dav/");
  // The folder that was asked for is the base for relative hrefs: "b%2Bc.txt" becomes
  // "/Docs/b+c.txt".
  auto request = net::Url::parse("https://h/dav/Docs/");
  ASSERT_TRUE(root && request);
  using Outcome = HrefPath::Outcome;
  struct Case {
    std::string href;
    Outcome outcome;
    std::string path;
  };
  // Plain ".." segments are resolved first, so "/dav/a/../../x.txt" ends at "/x.txt", outside the
  // root. Segments that decode to a dot segment, or to text with a slash or a NUL, are
  // unaddressable, as the decoded path would name something else. %FF is not valid UTF-8 and stays
  // escaped. "/dav" without its slash is not below "/dav/".
  const Case cases[] = {
      {"/dav/", Outcome::kPath, ""},
      {"/dav", Outcome::kOutsideRoot, ""},
      {"https://h/dav/Docs/My%20Files//a.txt", Outcome::kPath, "/Docs/My Files/a.txt"},
      {"b%2Bc.txt", Outcome::kPath, "/Docs/b+c.txt"},
      {"/dav/x+y", Outcome::kPath, "/x+y"},
      {"/dav/%C3%A9t%C3%A9/", Outcome::kPath, "/\u00e9t\u00e9"},
      {"/dav/%FF", Outcome::kPath, "/%FF"},
      {"/dav/My%20Files/a%2Fb.txt", Outcome::kUnaddressable, ""},
      {"/dav/keep%00evil.txt", Outcome::kUnaddressable, ""},
      {"/dav/a/%2E%2E/%2e%2E/x.txt", Outcome::kUnaddressable, ""},
      {"/dav/%2E/x.txt", Outcome::kUnaddressable, ""},
      {"/dav/a/../../x.txt", Outcome::kOutsideRoot, ""},
      {"/dav/..%2F..%2Fx", Outcome::kUnaddressable, ""},
      {"/dav/...", Outcome::kPath, "/..."},
      {"https://other/dav/a", Outcome::kOutsideRoot, ""},
      {"http://h/dav/a", Outcome::kOutsideRoot, ""},
      {"/elsewhere/a", Outcome::kOutsideRoot, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.href);
    HrefPath mapped = href_to_relative_path(*root, *request, c.href);
    EXPECT_EQ(mapped.outcome, c.outcome);
    // An href that is not mapped must leave the path empty, so no half-built path can be used by
    // mistake.
    EXPECT_EQ(mapped.path, c.path);
  }
}

TEST(HttpDate, OnlyTheImfFixdateWithItsRealWeekday) {
  EXPECT_EQ(parse_http_date(" Tue, 15 Apr 2025 10:00:00 GMT "), 1744711200);
  EXPECT_EQ(parse_http_date("Thu, 01 Jan 1970 00:00:00 GMT"), 0);
  // -1 is a real time, one second before the epoch, so failure has to be nullopt and not a
  // negative number.
  EXPECT_EQ(parse_http_date("Wed, 31 Dec 1969 23:59:59 GMT"), -1);
  // 15 April 2025 was a Tuesday, so "Wed" is refused although the rest is valid, and 2025 had no
  // 29 February. The older date formats of HTTP are refused as well.
  for (const char* text : {"2025-04-15T10:00:00Z", "Wed, 15 Apr 2025 10:00:00 GMT",
                           "Tuesday, 15-Apr-25 10:00:00 GMT", "Tue Apr 15 10:00:00 2025",
                           "Tue, 15 Apr 2025 10:00:00 GMT+1", "Sat, 29 Feb 2025 10:00:00 GMT"}) {
    EXPECT_EQ(parse_http_date(text), std::nullopt) << text;
  }
}

TEST(FiniteDepthPrecondition, FoundInAnyNamespace) {
  EXPECT_TRUE(has_finite_depth_precondition(
      R"(<?xml version="1.0"?><D:error xmlns:D="DAV:"><D:propfind-finite-depth/></D:error>)"));
  // The answer is a plain bool, so a body that is another document, or no XML at all, simply
  // counts as not having the precondition.
  EXPECT_FALSE(has_finite_depth_precondition("<html><body>Forbidden</body></html>"));
  EXPECT_FALSE(has_finite_depth_precondition("not xml at all"));
}

// The bodies Apache sends when a lock held by another client stops a PUT (207) or a COPY (424).
TEST(FailedMemberStatus, NamesTheCauseBehindFailedDependencies) {
  constexpr const char* kPutIntoLockedFolder =
      R"(<?xml version="1.0" encoding="utf-8"?><D:multistatus xmlns:D="DAV:">)"
      R"(<D:response><D:href>/dav/docs/b.txt</D:href>)"
      R"(<D:status>HTTP/1.1 424 Failed Dependency</D:status></D:response>)"
      R"(<D:response><D:href>/dav/docs</D:href>)"
      R"(<D:status>HTTP/1.1 423 Locked</D:status></D:response></D:multistatus>)";
  // The 424 comes first in the body but only says that something else failed; the 423 behind it is
  // the cause and wins regardless of order.
  EXPECT_EQ(failed_member_status(kPutIntoLockedFolder), 423);
  // With no other failure to name, the 424 itself is returned.
  EXPECT_EQ(failed_member_status(
                R"(<multistatus xmlns="DAV:"><response><href>/a</href>)"
                R"(<status>HTTP/1.1 424 Failed Dependency</status></response></multistatus>)"),
            424);
  // A 200 is no failure, so there is nothing to report.
  EXPECT_EQ(failed_member_status(
                R"(<multistatus xmlns="DAV:"><response><href>/a</href><propstat>)"
                R"(<status>HTTP/1.1 200 OK</status></propstat></response></multistatus>)"),
            std::nullopt);
  EXPECT_EQ(failed_member_status(""), std::nullopt);
  // The number has to come from a status element; digits in the text of a page do not count.
  EXPECT_EQ(failed_member_status("<html>423</html>"), std::nullopt);
}

}  // namespace
}  // namespace kendrivel::network
