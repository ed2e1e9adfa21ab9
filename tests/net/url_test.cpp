#include "net/url.h"

#include <initializer_list>
#include <string_view>
#include <utility>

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
  // A host whose escapes decode to a control character, a space or an escape is no host either.
  for (std::string_view text : {"https://a%7Fb/", "webdav:/AB%7FC//x", "http://a%00b/",
                                "http://a%20b/", "webdav:/AB%257FC//x", "http://a%2541/"}) {
    auto refused = Url::parse(text);
    EXPECT_FALSE(refused) << text << " read as " << refused->text();
  }
  // A host written with escapes is the host its decoded text names.
  for (std::string_view text : {"th33p:/%33333", "http://%31%32%37.0.0.1/a%20b", "x://%33333/"}) {
    auto url = Url::parse(text);
    ASSERT_TRUE(url) << text;
    auto again = Url::parse(url->text());
    ASSERT_TRUE(again) << url->text();
    EXPECT_EQ(again->text(), url->text()) << text;
    EXPECT_EQ(Url::parse("http://h/")->resolve(text)->text(), url->text()) << text;
  }
  EXPECT_EQ(Url::parse("http://%31%32%37.0.0.1/")->host(), "127.0.0.1");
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

TEST(Url, EachEncoderEscapesWhatItsSetLeavesOutAndTheDecoderUndoesIt) {
  struct Case {
    std::string_view text;
    std::string_view segment;
    std::string_view component;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"plain-._~09AZaz", "plain-._~09AZaz", "plain-._~09AZaz"},
           {"a b", "a%20b", "a%20b"},
           {"#?%/", "%23%3F%25%2F", "%23%3F%25%2F"},
           {"!$&'()*+,;=:@", "!$&'()*+,;=:@", "%21%24%26%27%28%29%2A%2B%2C%3B%3D%3A%40"},
           {"[]^|\\`{}<>\"", "%5B%5D%5E%7C%5C%60%7B%7D%3C%3E%22", "%5B%5D%5E%7C%5C%60%7B%7D%3C%3E%22"},
           {"\u00e9\xF0\x9F\x98\x80", "%C3%A9%F0%9F%98%80", "%C3%A9%F0%9F%98%80"},
           {std::string_view("\0\x01\n\x7F", 4), "%00%01%0A%7F", "%00%01%0A%7F"},
           {"", "", ""},
       }) {
    EXPECT_EQ(encode_path_segment(c.text), c.segment);
    EXPECT_EQ(encode_query_component(c.text), c.component);
    EXPECT_EQ(percent_decode(c.segment), c.text);
    EXPECT_EQ(percent_decode(c.component), c.text);
  }
}

TEST(Url, TheDecoderLeavesWhatIsNotAnEscape) {
  for (auto [text, decoded] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"a+b", "a+b"},
           {"%zz", "%zz"},
           {"%4", "%4"},
           {"%", "%"},
           {"100%", "100%"},
           {"%2f%2F", "//"},
           {"%252F", "%2F"},
       }) {
    EXPECT_EQ(percent_decode(text), decoded) << text;
  }
}

}  // namespace
}  // namespace kendrivel::net
