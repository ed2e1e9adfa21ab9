// The MCP tools on cloud sources: the official MCP client, through `kendrivel --mcp` and the
// running application, searches by content across the fake Graph and Dropbox services and gets
// a OneDrive file with its web link.
#include <gtest/gtest.h>

#include <set>

#include "support/cloud_app.h"

namespace kendrivel {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::CloudApp;

TEST(CloudMcpTools, SearchReachesBothProvidersAndGetFileGivesTheWebLink) {
  testing::PrivateSecretService keyring;
  CloudApp cloud(keyring);
  const std::string report = cloud.graph().add_file("/", "report.docx", "quarterly");
  cloud.dropbox().add_file("/Notes/report draft.txt", "text");
  const int64_t row = cloud.add_file(cloud.onedrive_source(), "/report.docx", report);
  cloud.enable_mcp_server();
  cloud.start(KENDRIVEL_EXECUTABLE);

  ChildProcess assistant(
      {"node", std::string(KENDRIVEL_SOURCE_DIR) + "/tests/mcp/client/cloud_assistant.mjs",
       KENDRIVEL_EXECUTABLE, "report", std::to_string(row)},
      cloud.mcp_bridge_env());
  ASSERT_EQ(assistant.wait(60s), 0) << assistant.stdout_text() << assistant.stderr_text();
  const Json out = Json::parse(assistant.stdout_text());

  const Json& search = out["search"];
  ASSERT_EQ(search["isError"], false) << search.dump();
  EXPECT_EQ(search["value"]["cloud_errors"], Json::array()) << search.dump();
  std::set<std::string> paths;
  for (const Json& hit : search["value"]["hits"]) paths.insert(hit["path"]);
  EXPECT_EQ(paths, (std::set<std::string>{"/report.docx", "/Notes/report draft.txt"}));

  const Json& file = out["file"];
  ASSERT_EQ(file["isError"], false) << file.dump();
  EXPECT_EQ(file["value"]["webLink"], "https://onedrive.live.com/?id=" + report);
  EXPECT_EQ(file["value"]["remoteId"], report);
}

}  // namespace
}  // namespace kendrivel
