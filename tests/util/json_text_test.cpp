#include "util/json_text.h"

#include <array>

#include <gtest/gtest.h>

namespace kendrivel {
namespace {

constexpr std::array<std::string_view, 2> kKeys = {"name", "id"};

// Objects move while their parents grow; a repeat is still found on the object that held it.
TEST(JsonText, RepeatedKeysStayWithTheirObjects) {
  auto document = parse_json_text(
      R"({"value":[{"id":"1"},{"name":"a","name":"b"},{"id":"3"}],"next":"x","more":{"id":1,"id":2},)"
      R"("replaced":{"inner":{"name":1,"name":2}},"replaced":{"inner":{"name":3}},"tail":[1,2]})");
  ASSERT_TRUE(document) << document.error().message();
  const Json& root = document->value();
  EXPECT_EQ(document->repeated_key(root["value"][0], kKeys), std::nullopt);
  EXPECT_EQ(document->repeated_key(root["value"][1], kKeys), "name");
  EXPECT_EQ(document->repeated_key(root["value"][2], kKeys), std::nullopt);
  EXPECT_EQ(document->repeated_key(root["more"], kKeys), "id");
  EXPECT_EQ(document->repeated_key(root["replaced"]["inner"], kKeys), std::nullopt);
  EXPECT_EQ(document->repeated_key(root, std::array<std::string_view, 1>{"replaced"}), "replaced");
}

}  // namespace
}  // namespace kendrivel
