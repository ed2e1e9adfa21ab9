// The XML documents of S3: listing, delete and error replies read, the Delete request written.
#include <gtest/gtest.h>

#include "network/s3_xml.h"

namespace kendrivel::network {
namespace {

TEST(S3Xml, ReadsAListingPage) {
  auto page = parse_list_bucket_result(R"(<?xml version="1.0" encoding="UTF-8"?>
<s3:ListBucketResult xmlns:s3="http://s3.amazonaws.com/doc/2006-03-01/">
  <s3:Prefix>echo/</s3:Prefix>
  <s3:IsTruncated> true </s3:IsTruncated>
  <NextContinuationToken>tok</NextContinuationToken>
  <Contents><Key> a&amp;b &#x263A; </Key><Size> 42 </Size>
    <LastModified>2024-05-01T12:34:56.789Z</LastModified></Contents>
  <Contents><Key>k</Key><Size>-1</Size><LastModified>2024-05-01 12:34:56Z</LastModified></Contents>
  <Contents><Size></Size></Contents>
  <CommonPrefixes><Prefix>p/</Prefix></CommonPrefixes>
</s3:ListBucketResult>)");
  ASSERT_TRUE(page) << page.error().detail();
  ASSERT_EQ(page->objects.size(), 3u);
  EXPECT_EQ(page->objects[0], (ObjectSummary{" a&b \u263A ", 42, 1714566896}));
  EXPECT_EQ(page->objects[1], (ObjectSummary{"k", std::nullopt, std::nullopt}));
  EXPECT_EQ(page->objects[2], ObjectSummary{});
  EXPECT_EQ(page->common_prefixes, std::vector<std::string>{"p/"});
  EXPECT_EQ(page->next_continuation_token, "tok");
  EXPECT_TRUE(page->is_truncated);

  auto broken = parse_list_bucket_result("<ListBucketResult><Contents></ListBucketResult>");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().detail().starts_with("Malformed S3 XML: "));
  EXPECT_FALSE(parse_list_bucket_result("<ListBucketResult><IsTruncated>True</IsTruncated>"
                                        "</ListBucketResult>")
                   ->is_truncated);
}

TEST(S3Xml, ReadsDeleteAndErrorReplies) {
  auto errors = parse_delete_result(
      "<DeleteResult><Deleted><Key>x</Key></Deleted><Error><Key>a</Key><Code>AccessDenied</Code>"
      "<Message>no</Message></Error><Error><Key>b</Key><Code>NoSuchKey</Code></Error>"
      "</DeleteResult>");
  ASSERT_TRUE(errors);
  EXPECT_EQ(*errors, (std::vector<DeleteError>{{"a", "AccessDenied", "no"}, {"b", "NoSuchKey", ""}}));
  EXPECT_EQ(parse_s3_error_body("<Error><Code>NoSuchKey</Code><Message>m</Message></Error>"),
            (S3ErrorBody{"NoSuchKey", "m"}));
  EXPECT_FALSE(parse_s3_error_body("<html><body><h1>Bad gateway</h1></body></html>"));
  EXPECT_FALSE(parse_s3_error_body(""));
  EXPECT_FALSE(parse_s3_error_body("not xml"));
}

TEST(S3Xml, DeleteDocumentEscapesKeysAndRefusesWhatXmlCannotCarry) {
  auto body = build_delete_body({"a<b&'\"", "line\r\nbreak\tx"});
  ASSERT_TRUE(body);
  EXPECT_EQ(*body,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Delete><Object><Key>a&lt;b&amp;&apos;"
            "&quot;</Key></Object><Object><Key>line&#13;&#10;break&#9;x</Key></Object>"
            "<Quiet>true</Quiet></Delete>");
  // What the document says is what a parser reads back.
  auto echoed = parse_delete_result(
      "<DeleteResult><Error><Key>line&#13;&#10;break&#9;x</Key></Error></DeleteResult>");
  EXPECT_EQ((*echoed)[0].key, "line\r\nbreak\tx");
  for (std::string key : {std::string("a\x01" "b"), std::string("a\0b", 3), std::string("\xFF")}) {
    EXPECT_FALSE(build_delete_body({key}));
  }
}

TEST(S3Xml, ReadsLastModifiedTimes) {
  EXPECT_EQ(parse_iso8601_utc("2024-05-01T12:34:56+00:00"), 1714566896);
  EXPECT_EQ(parse_iso8601_utc("2024-05-01T12:34:56+01:00"), std::nullopt);
  EXPECT_EQ(parse_iso8601_utc("2024-05-01T12:34:56z"), std::nullopt);
  EXPECT_EQ(parse_iso8601_utc("1969-12-31T23:59:59Z"), -1);
  EXPECT_EQ(unix_seconds_from_civil(2023, 2, 31, 0, 0, 0), unix_seconds_from_civil(2023, 3, 3, 0, 0, 0));
}

}  // namespace
}  // namespace kendrivel::network
