#include "net/url.h"

#include <gtest/gtest.h>

namespace kendrivel::net {
namespace {

TEST(Url, PartsOriginsAndReferences) {
  auto url = Url::parse("HTTPS://Ann:p%40ss@Dav.Example.com:8443/a/./b/../c%20d/?q=1#f");
  ASSERT_TRUE(url) << url.error().message();
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->host(), "dav.example.com");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->user(), "Ann");
  EXPECT_EQ(url->password(), "p%40ss");
  EXPECT_EQ(url->path(), "/a/c%20d/");
  url->clear_user_info();
  EXPECT_EQ(url->text(), "https://dav.example.com:8443/a/c%20d/?q=1#f");

  auto base = Url::parse("https://h/dav/Docs/");
  ASSERT_TRUE(base);
  EXPECT_EQ(base->port(), 443);
  EXPECT_EQ(base->resolve("a.txt")->text(), "https://h/dav/Docs/a.txt");
  EXPECT_EQ(base->resolve("/dav/x")->text(), "https://h/dav/x");
  EXPECT_EQ(base->resolve("../up")->text(), "https://h/dav/up");
  EXPECT_EQ(base->resolve("http://other:80/z")->text(), "http://other/z");
  EXPECT_TRUE(base->same_origin(*Url::parse("https://H:443/elsewhere")));
  EXPECT_FALSE(base->same_origin(*Url::parse("http://h/dav/")));
  EXPECT_FALSE(Url::parse("https://exa mple/"));
}

TEST(Url, AWrittenOutDefaultPortIsNoPort) {
  struct Case {
    std::string_view text;
    std::string_view expected;
    std::optional<uint16_t> explicit_port;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"https://s3.example.com:443/b", "https://s3.example.com/b", std::nullopt},
           {"HTTP://dav.example.com:80/", "http://dav.example.com/", std::nullopt},
           {"http://dav.example.com:443/", "http://dav.example.com:443/", 443},
           {"https://dav.example.com:80/", "https://dav.example.com:80/", 80},
           {"https://dav.example.com:8443/", "https://dav.example.com:8443/", 8443},
       }) {
    auto url = Url::parse(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->text(), c.expected) << c.text;
    EXPECT_EQ(url->explicit_port(), c.explicit_port) << c.text;
  }
}

TEST(Url, SegmentsKeepTheirDelimitersEncoded) {
  EXPECT_EQ(encode_path_segment("a b#c?d%e/f\u00e9"), "a%20b%23c%3Fd%25e%2Ff%C3%A9");
  EXPECT_EQ(encode_path_segment("ok-._~!$&'()*+,;=:@"), "ok-._~!$&'()*+,;=:@");
  EXPECT_EQ(percent_decode("a%20b+c%2F%zz%4"), "a b+c/%zz%4");
}

}  // namespace
}  // namespace kendrivel::net
