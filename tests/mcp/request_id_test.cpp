// The id of a message the server refuses, wherever it stands: read from the outermost object
// only, whether the text arrives whole or in pieces cut anywhere.
#include "mcp/request_id.h"

#include <gtest/gtest.h>

namespace kendrivel::mcp {
namespace {

TEST(RequestIdScanner, FindsTheTopLevelIdWhereverItStands) {
  // Deep enough that a scanner calling itself once per level would risk running out of stack.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  struct Case {
    std::string text;
    nlohmann::json id;
  };
  // A repeated top-level id gives the last one (1, then 2, gives 2), and a key counts once its
  // escapes are read. Only strings and integers qualify; 1.5, true, an object, a lone surrogate or
  // a string of 5000 letters gives null. Text after the first object is not searched, so the 9 is
  // not found.
  for (const Case& c : std::vector<Case>{
           {R"({"jsonrpc":"2.0","id":7,"params":{"q":"\ud800"}})", 7},
           {R"({"jsonrpc":"2.0","params":{"q":"\ud800"},"id":7})", 7},
           {R"({"params":{"arguments":{"query":)" + deep + R"(}},"id":"a-1"})", "a-1"},
           {R"({"params":{"id":3,"q":"} ] \" {"},"id":-4})", -4},
           {R"({ "method" : "x" , "id" : 12 })", 12},
           {R"({"\u0069d":"escaped key"})", "escaped key"},
           {R"({"id":"x \" y","q":"\ud800"})", "x \" y"},
           {R"({"id":1,"id":2,"q":"\ud800"})", 2},
           {R"({"params":{"id":3}})", nullptr},
           {R"({"id":1.5,"q":"\ud800"})", nullptr},
           {R"({"id":{"n":1},"q":"\ud800"})", nullptr},
           {R"({"id":true})", nullptr},
           {R"({"id":"\ud800"})", nullptr},
           {R"({"id":")" + std::string(5000, 'a') + R"("})", nullptr},
           {R"({"ids":5,"xid":6})", nullptr},
           {R"([{"id":1}])", nullptr},
           {"not json", nullptr},
           {R"({"q":"\ud800"} {"id":9})", nullptr},
       }) {
    RequestIdScanner whole;
    whole.feed(c.text);
    EXPECT_EQ(whole.id(), c.id) << c.text.substr(0, 80);
    RequestIdScanner pieces;
    // One byte per call cuts the text at every place, also inside keys, escapes and numbers, so
    // the scanner's state has to carry over between calls.
    for (char byte : c.text) pieces.feed(std::string_view(&byte, 1));
    EXPECT_EQ(pieces.id(), c.id) << "byte by byte: " << c.text.substr(0, 80);
  }
}

}  // namespace
}  // namespace kendrivel::mcp
