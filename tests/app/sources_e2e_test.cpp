// The source commands through the end-to-end bridge of the real executable, started headless in
// test mode with its own data folders: black box, JSON over HTTP only.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <filesystem>
#include <fstream>

#include "support/process.h"
#include "support/temp_dir.h"
#include "util/event_sink.h"

namespace kendrivel {
namespace {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

class SourcesEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path home = dir.path();
    app.emplace(std::vector<std::string>{KENDRIVEL_EXECUTABLE},
                ChildProcess::Env{{"HOME", home.string()},
                                  {"XDG_DATA_HOME", (home / "data").string()},
                                  {"XDG_STATE_HOME", (home / "state").string()},
                                  {"XDG_CACHE_HOME", (home / "cache").string()},
                                  {"XDG_RUNTIME_DIR", std::nullopt},
                                  {"KENDRIVEL_DATA_DIR", std::nullopt},
                                  {"KENDRIVEL_E2E", "1"},
                                  {"KENDRIVEL_E2E_BRIDGE", "127.0.0.1:0"},
                                  {"KENDRIVEL_E2E_HEADLESS", "1"}});
    auto line = app->wait_for_stdout_line("E2E bridge http://127.0.0.1:", 20s);
    ASSERT_TRUE(line) << app->stderr_text();
    // "E2E bridge http://127.0.0.1:<port>/ token=<token>"
    const size_t token_at = line->find("/ token=");
    port = static_cast<uint16_t>(std::stoi(line->substr(line->rfind(':', token_at) + 1)));
    token = line->substr(token_at + 8);
    while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back()))) {
      token.pop_back();
    }
  }

  void TearDown() override {
    if (app) {
      EXPECT_EQ(app->stop(), 0);
    }
  }

  // {"ok":true,"result":...} or {"ok":false,"error":"..."}
  Json invoke(const std::string& command, const Json& arguments) {
    boost::asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    http::request<http::string_body> req{http::verb::post, "/invoke/" + command, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    req.set("X-Kendrivel-Token", token);
    req.set(http::field::content_type, "application/json");
    req.body() = arguments.dump();
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    EXPECT_EQ(res.result_int(), 200u) << res.body();
    return Json::parse(res.body(), nullptr, false);
  }

  Json result_of(const std::string& command, const Json& arguments) {
    Json reply = invoke(command, arguments);
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    return reply["result"];
  }

  TempDir dir;
  TempDir folders;
  std::optional<ChildProcess> app;
  uint16_t port = 0;
  std::string token;
};

TEST_F(SourcesEndToEnd, CheckListAndRenameThroughTheBridge) {
  const std::string root = fs::canonical(folders.path()).string();
  fs::create_directories(root + "/photos/2024");
  std::ofstream(root + "/file.txt") << "x";

  EXPECT_EQ(result_of("check_source_path", {{"path", root + "/photos"}}),
            (Json{{"type", "valid"}}));
  EXPECT_EQ(result_of("check_source_path", {{"path", root + "/file.txt"}})["type"],
            "notADirectory");
  EXPECT_EQ(result_of("check_source_path", {{"path", "/"}})["type"], "systemRootBlocked");
  EXPECT_EQ(result_of("check_source_path", {{"path", root + "/missing"}}),
            (Json{{"type", "error"}, {"message", "Path does not exist: " + root + "/missing"}}));
  EXPECT_EQ(result_of("list_sources", Json::object()), Json::array());
  EXPECT_EQ(invoke("rename_source", {{"id", 1}, {"name", "x"}}),
            (Json{{"ok", false}, {"error", "Source not found"}}));
  EXPECT_EQ(result_of("is_system_drive_root", {{"path", "/"}}), true);
}

}  // namespace
}  // namespace kendrivel
