#include "net/redact.h"

#include <gtest/gtest.h>

namespace kendrivel::net {
namespace {

TEST(RedactUrls, MasksUserInformationAndQueriesOfEveryUrl) {
  struct Case {
    const char* text;
    const char* redacted;
  };
  const Case cases[] = {
      {"GET https://graph.example/v1.0/me?access_token=abc&x=1 failed",
       "GET https://graph.example/v1.0/me?<redacted> failed"},
      {"https://user:secret@dav.example:8443/files/a",
       "https://<redacted>@dav.example:8443/files/a"},
      {"to \"http://u:p@h/x?sig=1\" and (https://s3.example/b?X-Amz-Signature=z) then 'ftp://k@h'",
       "to \"http://<redacted>@h/x?<redacted>\" and (https://s3.example/b?<redacted>) then "
       "'ftp://<redacted>@h'"},
      {"https://host?code=1#frag", "https://host?<redacted>"},
      // An "@" after the authority is part of the path, not user information.
      {"https://host/users/a@b.c/file", "https://host/users/a@b.c/file"},
      // Only the URL ends at white space; what follows is not a query.
      {"see https://h/p?t=1\tnext?x a@b", "see https://h/p?<redacted>\tnext?x a@b"},
      {"no address: a@b?c", "no address: a@b?c"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_urls(c.text), c.redacted) << c.text;
}

}  // namespace
}  // namespace kendrivel::net
