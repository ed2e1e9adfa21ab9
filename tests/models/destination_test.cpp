/*
 * Reads Destination values from parsed JSON and compares a one-line text of each outcome with a
 * table. A value that reads well becomes its describe() text, and a refusal becomes "refused: "
 * and the error's message, so both kinds of row share one string comparison.
 */
#include "models/destination.h"

#include <gtest/gtest.h>

namespace kendrivel::models {
namespace {

std::string read_as_text(const char* json) {
  // Parsing comes before read_json, so an input has to be well-formed JSON; the refusals tested
  // here concern shape, not syntax.
  auto destination = read_json<Destination>(Json::parse(json));
  return destination ? describe(*destination) : "refused: " + destination.error().message();
}

TEST(Destination, ReadsEachVariantAndSkipsOtherMembers) {
  struct Case {
    const char* json;
    const char* expected;
  };
  // Member order is free, and `provider` reads from a plain name or from an object such as
  // {"onedrive":null}. Numbers are not converted: 7.0 and "7" are both refused where 7 is taken.
  // The cloud row lacking both `accountId` and `provider` pins which one is reported, `accountId`.
  const Case cases[] = {
      {R"({"type":"local","path":"/home/me/x","extra":{"deep":[1]}})",
       R"(Local { path: "/home/me/x" })"},
      {R"({"provider":"dropbox","folderPath":"/P","folderId":"id:1","accountId":"a","type":"cloud"})",
       R"(Cloud { account_id: "a", folder_id: "id:1", folder_path: "/P", provider: dropbox })"},
      {R"({"type":"cloud","accountId":"a","folderId":"f","folderPath":"/","provider":{"onedrive":null}})",
       R"(Cloud { account_id: "a", folder_id: "f", folder_path: "/", provider: onedrive })"},
      {R"({"type":"network","sourceId":7,"folderPath":"/a","sourceName":"ignored"})",
       R"(Network { source_id: 7, folder_path: "/a" })"},
      {R"({"type":"local"})", "refused: missing field `path`"},
      {R"({"type":"cloud","folderId":"f","folderPath":"/"})", "refused: missing field `accountId`"},
      {R"({"type":"cloud","accountId":"a","folderId":"f","folderPath":"/"})",
       "refused: missing field `provider`"},
      {R"({"type":"cloud","accountId":"a","folderId":"f","folderPath":"/","provider":"OneDrive"})",
       "refused: unknown variant `OneDrive`, expected `onedrive` or `dropbox`"},
      {R"({"type":"network","sourceId":-1,"folderPath":"/"})",
       "refused: invalid value: integer `-1`, expected u64"},
      {R"({"type":"network","sourceId":"7","folderPath":"/"})",
       "refused: invalid type: string \"7\", expected u64"},
      {R"({"type":"network","sourceId":7.0,"folderPath":"/"})",
       "refused: invalid type: floating point `7.0`, expected u64"},
      {R"({"type":"Local","path":"/x"})",
       "refused: unknown variant `Local`, expected one of `local`, `cloud`, `network`"},
      {R"({"path":"/x"})", "refused: missing field `type`"},
      {R"({"type":3,"path":"/x"})",
       "refused: invalid type: integer `3`, expected variant identifier"},
      {R"("local")",
       "refused: invalid type: string \"local\", expected internally tagged enum Destination"},
      {R"(null)", "refused: invalid type: null, expected internally tagged enum Destination"},
      {R"({"type":"local","path":5})", "refused: invalid type: integer `5`, expected a string"},
  };
  // The input is added to the failure text because the rows share this one line.
  for (const auto& c : cases) EXPECT_EQ(read_as_text(c.json), c.expected) << c.json;
}

}  // namespace
}  // namespace kendrivel::models
