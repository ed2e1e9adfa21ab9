// The XML documents of S3: listing, delete and error replies read, the Delete request written.
#include <gtest/gtest.h>

#include "network/s3_xml.h"

namespace kendrivel::network {
namespace {

TEST(S3Xml, ReadsAListingPage) {
  // Elements with and without the s3 prefix are mixed on purpose, since they are matched by local
  // name. The objects differ in what they lack: the second has an unusable size and time, the
  // third has no key at all.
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
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->objects.size(), 3u);
  // Spaces around a key belong to the key and are kept, while those around the size are ignored.
  // The fraction .789 is dropped from the time.
  EXPECT_EQ(page->objects[0], (ObjectSummary{" a&b \u263A ", 42, 1714566896}));
  // A negative size and a date with a space in place of the "T" are each read as unknown. The
  // object itself stays in the listing.
  EXPECT_EQ(page->objects[1], (ObjectSummary{"k", std::nullopt, std::nullopt}));
  EXPECT_EQ(page->objects[2], ObjectSummary{});
  EXPECT_EQ(page->common_prefixes, std::vector<std::string>{"p/"});
  EXPECT_EQ(page->next_continuation_token, "tok");
  EXPECT_TRUE(page->is_truncated);

  auto broken = parse_list_bucket_result("<ListBucketResult><Contents></ListBucketResult>");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("Malformed S3 XML: "));
  // Only lower-case "true" counts, so "True" reads as not truncated.
  EXPECT_FALSE(parse_list_bucket_result("<ListBucketResult><IsTruncated>True</IsTruncated>"
                                        "</ListBucketResult>")
                   ->is_truncated);
}

TEST(S3Xml, UrlEncodedListingsAreDecodedOnlyWhenTheReplySaysSo) {
  auto encoded = parse_list_bucket_result(
      "<ListBucketResult><EncodingType>url</EncodingType>"
      "<Contents><Key>docs/a%01b+c%2B%EF%BF%BE.txt</Key></Contents>"
      "<CommonPrefixes><Prefix>docs/sub%20dir/</Prefix></CommonPrefixes></ListBucketResult>");
  ASSERT_TRUE(encoded) << encoded.error().message();
  // The literal is split after \x01 because a hex escape takes in every hex digit that follows,
  // and "b" is one. A plus sign decodes to a space and %2B to a plus.
  EXPECT_EQ(encoded->objects[0].key, "docs/a\x01" "b c+\uFFFE.txt");
  EXPECT_EQ(encoded->common_prefixes, std::vector<std::string>{"docs/sub dir/"});
  // A store that ignores encoding-type sends keys as they are.
  auto plain = parse_list_bucket_result(
      "<ListBucketResult><Contents><Key>100%25 a+b</Key></Contents></ListBucketResult>");
  ASSERT_TRUE(plain);
  // Decoding here would turn the key into "100% a b", which names a different object.
  EXPECT_EQ(plain->objects[0].key, "100%25 a+b");
}

TEST(S3Xml, ReferencesThatResolveToNothingContributeNothing) {
  auto page = parse_list_bucket_result(
      "<ListBucketResult><Contents><Key>&nbsp;x&#0;y&#x0;&amp;&#X41;</Key></Contents>"
      "<Contents><Key><![CDATA[&nbsp;]]>k</Key></Contents></ListBucketResult>");
  ASSERT_TRUE(page) << page.error().message();
  // XML itself does not define &nbsp;, character 0 is not allowed, and a hex reference needs a
  // lower-case x. These vanish, while the x, the y and the valid &amp; remain.
  EXPECT_EQ(page->objects[0].key, "xy&");
  EXPECT_EQ(page->objects[1].key, "k");
  // A reference without its closing semicolon makes the whole document malformed, unlike one that
  // merely resolves to nothing.
  EXPECT_FALSE(parse_list_bucket_result("<ListBucketResult>&amp</ListBucketResult>"));
}

TEST(S3Xml, UnreadableSizesAreUnknownForThatObjectAlone) {
  struct Case {
    std::string text;
    std::optional<uint64_t> size;
  };
  // The upper bound is INT64_MAX although the field is unsigned: 9223372036854775807 is read and
  // one more is unknown. A leading plus sign is accepted.
  for (const Case& c : std::initializer_list<Case>{{"9223372036854775807", INT64_MAX},
                                                    {"+42", 42},
                                                    {"9223372036854775808", std::nullopt},
                                                    {"18446744073709551615", std::nullopt},
                                                    {"-5", std::nullopt},
                                                    {"abc", std::nullopt},
                                                    {"1.5e3", std::nullopt},
                                                    {"", std::nullopt}}) {
    // The second object follows the bad one so that the test also notices a failure that spills
    // over to its neighbour.
    auto page = parse_list_bucket_result("<ListBucketResult><Contents><Key>bad</Key><Size>" +
                                         c.text + "</Size></Contents><Contents><Key>good</Key>"
                                         "<Size>7</Size></Contents></ListBucketResult>");
    ASSERT_TRUE(page) << c.text;
    EXPECT_EQ(page->objects[0].size, c.size) << c.text;
    EXPECT_EQ(page->objects[1].size, 7u) << c.text;
  }
}

TEST(S3Xml, ReadsDeleteAndErrorReplies) {
  auto errors = parse_delete_result(
      "<DeleteResult><Deleted><Key>x</Key></Deleted><Error><Key>a</Key><Code>AccessDenied</Code>"
      "<Message>no</Message></Error><Error><Key>b</Key><Code>NoSuchKey</Code></Error>"
      "</DeleteResult>");
  ASSERT_TRUE(errors);
  // Keys reported as deleted are skipped and only the refusals are returned, in document order. An
  // error without a Message gets an empty one.
  EXPECT_EQ(*errors, (std::vector<DeleteError>{{"a", "AccessDenied", "no"}, {"b", "NoSuchKey", ""}}));
  EXPECT_EQ(parse_s3_error_body("<Error><Code>NoSuchKey</Code><Message>m</Message></Error>"),
            (S3ErrorBody{"NoSuchKey", "m"}));
  // This is well-formed XML, but its root is not Error, so it yields nothing, just as empty or
  // non-XML text does.
  EXPECT_FALSE(parse_s3_error_body("<html><body><h1>Bad gateway</h1></body></html>"));
  EXPECT_FALSE(parse_s3_error_body(""));
  EXPECT_FALSE(parse_s3_error_body("not xml"));
}

TEST(S3Xml, DeleteDocumentEscapesKeysAndRefusesWhatXmlCannotCarry) {
  auto body = build_delete_body({"a<b&'\"", "line\r\nbreak\tx"});
  ASSERT_TRUE(body);
  // Carriage return, line feed and tab are written as character references because an XML parser
  // turns a literal CR LF into a single LF, and the request would then name another key. Quiet
  // asks the server to report only the failures.
  EXPECT_EQ(*body,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Delete><Object><Key>a&lt;b&amp;&apos;"
            "&quot;</Key></Object><Object><Key>line&#13;&#10;break&#9;x</Key></Object>"
            "<Quiet>true</Quiet></Delete>");
  // What the document says is what a parser reads back.
  auto echoed = parse_delete_result(
      "<DeleteResult><Error><Key>line&#13;&#10;break&#9;x</Key></Error></DeleteResult>");
  EXPECT_EQ((*echoed)[0].key, "line\r\nbreak\tx");
  // A control character, a NUL and a byte that is not valid UTF-8. The NUL key needs the explicit
  // length 3, since a std::string built from a C string would end at the NUL.
  for (std::string key : {std::string("a\x01" "b"), std::string("a\0b", 3), std::string("\xFF")}) {
    EXPECT_FALSE(build_delete_body({key}));
  }
}

TEST(S3Xml, ReadsLastModifiedTimes) {
  EXPECT_EQ(parse_iso8601_utc("2024-05-01T12:34:56+00:00"), 1714566896);
  // An offset other than zero is refused rather than converted; "+00:00" above is accepted because
  // it means UTC.
  EXPECT_EQ(parse_iso8601_utc("2024-05-01T12:34:56+01:00"), std::nullopt);
  EXPECT_EQ(parse_iso8601_utc("2024-05-01T12:34:56z"), std::nullopt);
  // -1 is a valid time, one second before the epoch, so failure has to be told by nullopt and
  // never by a negative number.
  EXPECT_EQ(parse_iso8601_utc("1969-12-31T23:59:59Z"), -1);
  // Days past the end of a month run on into the next: February 2023 has 28 days, so the 31st is
  // three days further, March 3. The function does not reject such dates.
  EXPECT_EQ(unix_seconds_from_civil(2023, 2, 31, 0, 0, 0), unix_seconds_from_civil(2023, 3, 3, 0, 0, 0));
}

}  // namespace
}  // namespace kendrivel::network
