// The MCP server's reader of client messages: each line of the input is one message of one
// session, over an empty catalogue; a tool call is run as the server runs it.
#include <filesystem>
#include <string_view>

#include "check.h"
#include "input_file.h"
#include "mcp/tool_server.h"
#include "persistence/store.h"

namespace {

const kendrivel::persistence::Database& catalogue() {
  static const auto db = [] {
    auto opened =
        kendrivel::persistence::Database::open(kendrivel::fuzz::input_folder() / "catalogue.db");
    FUZZ_CHECK(opened);
    return std::move(*opened);
  }();
  return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kendrivel::mcp;
  McpSession session(ConnectionContext{catalogue(), {}, {}, "1.8.2"});
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty()) {
    const size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    auto step = session.on_message(line);
    if (step.work) (void)step.work();
  }
  return 0;
}
