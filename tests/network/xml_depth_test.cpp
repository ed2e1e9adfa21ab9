// Replies of hostile servers nested without bound: the XML readers refuse them with an error
// instead of ending the process, and a reply of ordinary depth is still read.
#include <gtest/gtest.h>

#include <string>

#include "network/s3_xml.h"
#include "network/webdav_multistatus.h"

namespace kendrivel::network {
namespace {

// A well-formed reply whose root holds `depth` nested elements where its content would be.
std::string with_nesting(std::string_view head, std::string_view tail, size_t depth) {
  std::string text(head);
  for (size_t i = 0; i < depth; ++i) text += "<x>";
  for (size_t i = 0; i < depth; ++i) text += "</x>";
  return text + std::string(tail);
}

TEST(XmlDepth, DeepRepliesAreErrorsAndShallowOnesAreRead) {
  const std::string_view dav_head = R"(<?xml version="1.0"?><d:multistatus xmlns:d="DAV:">)";
  const std::string_view s3_head =
      R"(<?xml version="1.0"?><ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">)";
  EXPECT_TRUE(parse_multistatus(with_nesting(dav_head, "</d:multistatus>", 100)));
  EXPECT_TRUE(parse_list_bucket_result(with_nesting(s3_head, "</ListBucketResult>", 100)));
  for (size_t depth : {size_t{300}, size_t{100'000}}) {
    auto dav = parse_multistatus(with_nesting(dav_head, "</d:multistatus>", depth));
    EXPECT_FALSE(dav) << depth;
    auto s3 = parse_list_bucket_result(with_nesting(s3_head, "</ListBucketResult>", depth));
    EXPECT_FALSE(s3) << depth;
  }
}

}  // namespace
}  // namespace kendrivel::network
